#pragma once
// The fetch of an item's catalogue details: the track, its download address and its album.
#include "client/download/uDownLoadItem.h"

#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>

// Fills `info` from the catalogue. Waits while another fetch of the same item runs.
// useTemplate selects the configured GetTrack template for the track request (the
// worker's way); otherwise the fixed method text is used. A missing element sets the
// run state to 2 in `control`.
bool FetchItemDetails(TDLItemInfo &info, TDLControl &control, bool useTemplate);

// The fetch in a worker thread. It works on a copy of the item's details and hands them
// to the item on the user-interface thread when it ends, so the item may even be removed
// meanwhile. The termination handler runs on the user-interface thread after that.
class TExtractDLItemInfo : public QThread {
    Q_OBJECT
public:
    using Handler = std::function<void(TExtractDLItemInfo &)>;
    // Starts at once; the handler is bound before the thread can end.
    TExtractDLItemInfo(TDLItem *item, Handler onTerminate);

    QPointer<TDLItem> Item;
    bool Succeeded = false; // written by the thread, read after it has ended

protected:
    void run() override;

private:
    void Ended();

    TDLItemInfo m_info;
    std::shared_ptr<TDLControl> m_control;
    Handler m_onTerminate;
};
