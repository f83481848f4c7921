#ifndef QUAVIX_TRANSFER_API_H
#define QUAVIX_TRANSFER_API_H
/*
 * The exports of the updater's transfer libraries: plain C functions, texts as code page 936
 * bytes terminated by a zero. Output texts point into storage the library keeps; they stay
 * valid until the library is unloaded or the same output is asked for again.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QX_EXPORT __attribute__((visibility("default")))

/* The messages the download library posts to the registered window. */
enum {
    QX_WM_USER = 0x400,
    QX_MSG_TASK_FINISHED = QX_WM_USER + 11, /* LParam: task identifier */
    QX_MSG_TASK_FAILED = QX_WM_USER + 12,   /* WParam: error code, LParam: task identifier */
    QX_MSG_TASK_STARTED = QX_WM_USER + 13,  /* LParam: task identifier */
    QX_MSG_TASK_PROGRESS = QX_WM_USER + 14  /* WParam: bytes received so far, LParam: task identifier */
};

/* Error codes of QX_MSG_TASK_FAILED. */
enum {
    QX_ERR_BAD_ADDRESS = 100, /* not an http or https address, or a task without a local path */
    QX_ERR_NETWORK = 101,     /* no connection, proxy refused, time-out, broken transfer */
    QX_ERR_SERVER = 102,      /* the server answered with an error status */
    QX_ERR_LOCAL_FILE = 103,  /* the local file could not be created, written or moved into place */
    QX_ERR_DISK_FULL = 104    /* the disk is full */
};

/* Task states as Download_ExTask reports them. */
enum { QX_TASK_QUEUED = 0, QX_TASK_RUNNING = 1, QX_TASK_DONE = 2, QX_TASK_FAILED = 3, QX_TASK_CANCELLED = 4 };

/*
 * A window as the libraries see it: the receiver behind a post function. The host keeps the
 * structure alive for as long as the library may use it; post may be called from any thread
 * and only queues the message for the window's own thread.
 */
typedef struct QxMessageWindow QxMessageWindow;
struct QxMessageWindow {
    int (*post)(QxMessageWindow *window, unsigned int msg, intptr_t wParam, intptr_t lParam);
};

/* Download (loaded as Download2) */
typedef int (*Download_InitObjects_t)(QxMessageWindow *window, int postProgress, int postStarted);
typedef int (*Download_ProxyParam_t)(int type, const char *host, const char *user, const char *password,
                                     int port);
typedef int (*Download_EnTask_t)(int *taskId, const char *url, const char *localPath, const char *param,
                                 const char *spare, int option);
typedef int (*Download_ExTask_t)(int taskId, const char **url, const char **localPath,
                                 const char **resultText, int16_t *status, const char **param);
typedef int (*Download_TaskCancel_t)(int taskId);

/* wsurl: the update-service addresses of a product key, separated by ';'. NULL when unknown. */
typedef const char *(*GetAllUrl_t)(const char *productKey);

/* GetSysInfo: non-zero when the text was filled. */
typedef int (*GetCPUID_t)(const char **text);
typedef int (*GetMAC_t)(const char **text);

/* Upload: non-zero when done. */
typedef int (*Upload_ExceptionTransact_t)(int code);

#ifdef __cplusplus
}
#endif

#endif
