#include "platform/Worker.h"

#include <QCoreApplication>
#include <QPointer>

void StartWorker(QThread *worker, QObject *context, std::function<void()> onEnd)
{
    if (QCoreApplication *app = QCoreApplication::instance(); app && worker->thread() != app->thread())
        worker->moveToThread(app->thread());
    // One handler for both: a separate deleteLater could run inside an event loop the end
    // code opens, and free the worker under it.
    QObject::connect(worker, &QThread::finished, worker,
                     [worker, guard = QPointer<QObject>(context), onEnd = std::move(onEnd)] {
                         if (onEnd && guard)
                             onEnd();
                         worker->deleteLater();
                     });
    worker->start();
}
