/*
 * Delivers numbered messages to QObjects that also implement MessageTarget, found by a run-time
 * cast, either queued or with an answer.
 */
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QThread>

bool PostMessage(QObject *target, uint msg, const QVariant &wParam, const QVariant &lParam)
{
    if (!target || !dynamic_cast<MessageTarget *>(target))
        return false;
    QPointer<QObject> guard(target);
    // True means the call was queued, not that it has been handled.
    return QMetaObject::invokeMethod(
        target,
        [guard, msg, wParam, lParam] {
            if (auto *t = dynamic_cast<MessageTarget *>(guard.data()))
                t->handleMessage(msg, wParam, lParam);
        },
        Qt::QueuedConnection);
}

qintptr SendMessage(QObject *target, uint msg, const QVariant &wParam, const QVariant &lParam)
{
    auto *t = target ? dynamic_cast<MessageTarget *>(target) : nullptr;
    if (!t)
        return 0;
    // A blocking queued call to the current thread would wait for itself forever, so call
    // directly.
    if (target->thread() == QThread::currentThread())
        return t->handleMessage(msg, wParam, lParam);
    qintptr result = 0;
    QPointer<QObject> guard(target);
    // Capturing result by reference is sound because this call waits until the lambda is done.
    QMetaObject::invokeMethod(
        target,
        [guard, msg, wParam, lParam, &result] {
            if (auto *tt = dynamic_cast<MessageTarget *>(guard.data()))
                result = tt->handleMessage(msg, wParam, lParam);
        },
        Qt::BlockingQueuedConnection);
    return result;
}
