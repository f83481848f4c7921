#pragma once
// Binds what the core reports to the windows, once. Core objects know no window: they emit
// signals (and, for the one question the core asks, offer a hook); here those become the
// numbered messages the windows handle, addressed to the registered window handles.
#include <QObject>

class TSearchMusicList;

class TWindowBinding : public QObject {
    Q_OBJECT
public:
    // The search list must outlive the binding.
    explicit TWindowBinding(TSearchMusicList *search, QObject *parent = nullptr);
    ~TWindowBinding() override;
};
