#pragma once
// Numbered messages between our own windows and workers. A target is a QObject that
// also implements MessageTarget. PostMessage queues the call on the target's thread;
// SendMessage calls it synchronously (directly on the target's own thread, blocking-
// queued from another one) and returns its answer. Parameters are values: a message
// that carries a text carries a copy of it.
#include <QObject>
#include <QPointer>
#include <QVariant>

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) = 0;
};

// A handle to a message target that becomes null when the target is destroyed.
using MessageHandle = QPointer<QObject>;

// Returns false when the target is gone or does not take messages.
bool PostMessage(QObject *target, uint msg, const QVariant &wParam = {}, const QVariant &lParam = {});

// Returns 0 when the target is gone or does not take messages.
qintptr SendMessage(QObject *target, uint msg, const QVariant &wParam = {}, const QVariant &lParam = {});
