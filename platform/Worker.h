#pragma once
// The hand-back of a worker thread to the thread that started it: the creator's end code
// runs once the worker has finished, on the application's thread, and only after it has
// returned is the worker deleted (deleteLater), even when the end code waits in an event
// loop of its own (a message box). Read the worker's results in the end code.
#include <QObject>
#include <QThread>

#include <functional>

// Starts `worker`. `onEnd` is skipped when `context` is gone by then (or was never given);
// the worker is deleted either way. A worker created on another thread (a loader started
// by a loader) is first moved to the application's thread, whose event loop delivers its end.
void StartWorker(QThread *worker, QObject *context = nullptr, std::function<void()> onEnd = {});
