#pragma once
// A window for tests that numbered messages are posted or sent to: it keeps each one, in
// the order they arrived, and answers with `answer` (0 without one).
#include "platform/Messages.h"

#include <QList>
#include <QObject>
#include <QVariant>

#include <functional>

namespace quavix::test {

class MessageRecorder : public QObject, public MessageTarget {
public:
    struct Message {
        uint msg;
        QVariant wParam;
        QVariant lParam;
    };
    qintptr handleMessage(uint msg, const QVariant &wParam, const QVariant &lParam) override
    {
        messages.append({msg, wParam, lParam});
        return answer ? answer(msg, wParam, lParam) : 0;
    }
    // The messages with this number, in order.
    QList<Message> of(uint msg) const
    {
        QList<Message> out;
        for (const Message &m : messages)
            if (m.msg == msg)
                out.append(m);
        return out;
    }
    // The number of each message, in order.
    QList<uint> numbers() const
    {
        QList<uint> out;
        for (const Message &m : messages)
            out.append(m.msg);
        return out;
    }
    // The wParam of each message with this number, as a number.
    QList<int> wParams(uint msg) const
    {
        QList<int> out;
        for (const Message &m : messages)
            if (m.msg == msg)
                out.append(m.wParam.toInt());
        return out;
    }

    QList<Message> messages;
    std::function<qintptr(uint msg, const QVariant &wParam, const QVariant &lParam)> answer;
};

} // namespace quavix::test
