#include "client/ui/topics/uWindowBinding.h"

#include "client/app/uMessages.h"
#include "client/download/uDownLoadItem.h"
#include "client/webapi/uSearchMusic.h"

namespace {

// The main window's view that shows the download list.
constexpr qintptr DownloadListView = 6;

} // namespace

TWindowBinding::TWindowBinding(TSearchMusicList *search, QObject *parent) : QObject(parent)
{
    if (search) {
        // Direct: a search runs on a worker, and posting from there keeps its messages in
        // the order of the answers.
        connect(
            &search->Events, &TSearchEvents::NoSearchData, this,
            [] { PostMessage(MainWindowHandle, UM_NOSEARCHDATA); }, Qt::DirectConnection);
        connect(
            &search->Events, &TSearchEvents::CountsRead, this,
            [](int kind) { PostMessage(MusicLibraryHandle, UM_SEARCHCOUNTS, 0, kind); },
            Qt::DirectConnection);
    }
    TDLItem::ListShown = [] { return SendMessage(MainWindowHandle.data(), UM_GETVIEW) == DownloadListView; };
}

TWindowBinding::~TWindowBinding()
{
    TDLItem::ListShown = nullptr;
}
