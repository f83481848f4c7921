#include "client/download/uExtractDLItemInfo.h"

#include "client/app/Common_Config.h"
#include "client/webapi/uApiRequest.h"
#include "platform/Worker.h"
#include "platform/XmlDoc.h"

namespace {

// One catalogue call with HTTP/1.0; an answer that does not arrive or is no XML document
// gives a null document. Identifiers go out as held, with only the bytes escaped that
// would change the request line (a track identifier may come from the command line).
Xml::Document Answer(const QString &base, const QString &methodTemplate, const QString &value)
{
    ApiResponse r = ApiRequest(base, methodTemplate, {ApiValue::Raw(value)});
    if (r.status == ApiResponse::Status::Empty || r.isMalformed())
        return {};
    return std::move(r.doc);
}

void CopyChild(const Xml::Node &parent, const char *name, QString &target)
{
    if (parent.firstChild(name))
        target = parent.childText(name);
}

bool Fetch(TDLItemInfo &info, TDLControl &control, bool useTemplate)
{
    // The configuration texts are set before any download starts and not changed while
    // the client runs.
    const TSystemConfig &cfg = ClientConfig().System;
    const QString base = cfg.url;

    const QString trackMethod =
        useTemplate ? cfg.GetTrack : QStringLiteral("Lyrano.Track.GetTrack&trackID=%s");
    Xml::Document doc = Answer(base, trackMethod, info.RID);
    if (doc.isNull())
        return false;
    Xml::Node track = doc.root().firstChild("Track");
    if (!track) {
        control.RunState = 2;
        return false;
    }
    CopyChild(track, "TrackName", info.MName);
    CopyChild(track, "AlbumID", info.AlbumID);
    CopyChild(track, "AlbumName", info.Album);
    CopyChild(track, "Duration", info.Duration);
    CopyChild(track, "ArtistIDList", info.ArtistID);
    CopyChild(track, "ArtistNameList", info.Artist);
    CopyChild(track, "LyricUrl", info.LRC);

    doc = Answer(base, cfg.GetTrackDownUrl, info.RID);
    if (doc.isNull())
        return false;
    track = doc.root().firstChild("Track");
    if (!track) {
        control.RunState = 2;
        return true;
    }
    if (track.firstChild("AuditionUrl")) {
        QString address = track.childText("AuditionUrl");
        const qsizetype semi = address.indexOf(QLatin1Char(';'));
        info.Path = semi >= 0 ? address.left(semi) : address;
    }

    doc = Answer(base, QStringLiteral("Lyrano.Album.GetAlbum&albumID=%s"), info.AlbumID);
    if (doc.isNull())
        return false;
    const Xml::Node album = doc.root().firstChild("Album");
    if (!album) {
        control.RunState = 2;
        return true;
    }
    info.Album = album.childText("AlbumName");
    info.AlbumFace = album.childText("SmallImageUrl");
    return true;
}

} // namespace

bool FetchItemDetails(TDLItemInfo &info, TDLControl &control, bool useTemplate)
{
    bool expected = false;
    while (!control.Busy.compare_exchange_weak(expected, true)) {
        expected = false;
        QThread::msleep(100);
    }
    bool ok = false;
    try {
        ok = Fetch(info, control, useTemplate);
    } catch (...) {
        ok = false;
    }
    control.Busy = false;
    return ok;
}

TExtractDLItemInfo::TExtractDLItemInfo(TDLItem *item, Handler onTerminate)
    : Item(item), m_info(item->Info()), m_control(item->Control()), m_onTerminate(std::move(onTerminate))
{
    // Its own creator's end: the details go back to the item, then to the handler.
    StartWorker(this, this, [this] { Ended(); });
}

void TExtractDLItemInfo::run()
{
    try {
        Succeeded = FetchItemDetails(m_info, *m_control, true);
    } catch (...) {
        Succeeded = false;
    }
}

void TExtractDLItemInfo::Ended()
{
    if (Item)
        Item->SetInfo(m_info);
    if (m_onTerminate)
        m_onTerminate(*this);
}
