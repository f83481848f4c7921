/*
 * Supplies the cells, captions and row signals of two table models and paints their status column.
 * Each model keeps its own row vector and tells the base its size through StoredRows; the base
 * decides how many of those rows views may see. Appends run between BeginAppend and EndAppend,
 * which signal at once or, during an update, leave the new rows hidden until the outermost
 * EndUpdate inserts them as one block. The delegate gets a picture file name through
 * StatusPictureRole and draws it from its cache.
 */
#include "client/ui/uListModels.h"

#include "client/app/tool.h"
#include "client/ui/skin/uSkinImage.h"

#include <QApplication>
#include <QBitmap>
#include <QPainter>
#include <QStyle>

QString TListHeader::Caption(int column) const
{
    switch (column) {
    case cxc_FileName:
        return QStringLiteral("歌曲名称");
    case cxc_Artist:
        return QStringLiteral("表演者");
    case cxc_zj:
        return m_zj;
    case cxc_Dural:
        return QStringLiteral("时长");
    case cxc_Gene:
        return QStringLiteral("风格");
    case cxc_NeedTime:
        return QStringLiteral("剩余时间");
    case cxc_DLState:
        return QStringLiteral("状态");
    }
    return {};
}

int TListModelBase::rowCount(const QModelIndex &parent) const
{
    // While an update is open this is the count from before it, so views do not ask for rows they
    // have not been told of.
    return parent.isValid() ? 0 : (m_updating > 0 && m_pendingFrom >= 0 ? m_pendingFrom : StoredRows());
}

int TListModelBase::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ListColumnCount;
}

QVariant TListModelBase::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return m_header->Caption(section);
}

void TListModelBase::BeginUpdate()
{
    // Only the outermost call records the boundary; a nested one just raises the depth, so rows
    // added earlier in the same update stay hidden.
    if (m_updating++ == 0)
        m_pendingFrom = StoredRows();
}

void TListModelBase::EndUpdate()
{
    if (m_updating == 0 || --m_updating > 0)
        return;
    const int from = m_pendingFrom;
    m_pendingFrom = -1;
    // With 10 rows before the update and 3 added, from is 10 and rows 10 to 12 are inserted. If
    // nothing was added, no signal goes out.
    if (from < StoredRows()) {
        beginInsertRows({}, from, StoredRows() - 1);
        endInsertRows();
    }
}

void TListModelBase::Clear()
{
    // The removal has to name the rows views know of, not those stored, so the count is taken
    // before DropRows and before the boundary moves.
    const int shown = rowCount();
    if (shown > 0)
        beginRemoveRows({}, 0, shown - 1);
    DropRows();
    // An update that is still open carries on from an empty list, and its EndUpdate announces what
    // is added from row 0.
    if (m_updating > 0)
        m_pendingFrom = 0;
    if (shown > 0)
        endRemoveRows();
}

void TListModelBase::BeginAppend()
{
    // Runs before the row is stored, so StoredRows is still the index the new row will get.
    if (m_updating == 0)
        beginInsertRows({}, StoredRows(), StoredRows());
}

void TListModelBase::EndAppend()
{
    if (m_updating == 0)
        endInsertRows();
}

void TListModelBase::ForgetPending(int remaining)
{
    if (m_pendingFrom > remaining)
        m_pendingFrom = remaining;
}

TDownloadListModel::TDownloadListModel(TListHeader *header, QObject *parent) : TListModelBase(header, parent)
{
}

TDownloadListModel::~TDownloadListModel() = default;

QVariant TDownloadListModel::data(const QModelIndex &index, int role) const
{
    // Checked against rowCount, not the vector's size, so rows still pending in an update give no
    // data.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TDownloadRow &r = *m_rows[size_t(index.row())];
    if (role == StatusPictureRole)
        return index.column() == cxc_SPar ? QVariant(r.Picture) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case cxc_FileName:
        return r.Title;
    case cxc_Artist:
        return r.Artist;
    case cxc_zj:
        return r.Used;
    case cxc_Dural:
        return r.Duration;
    case cxc_NeedTime:
        return r.NeedTime;
    case cxc_DLState:
        return r.StateText;
    }
    return {};
}

// Rows are held by pointer, so the returned address survives the vector growing; it is valid until
// this row is removed or the list cleared. Outside an update views already know of the still empty
// row, so fill it and then call RowChanged.
TDownloadRow *TDownloadListModel::AddRow(TDLItem *item)
{
    auto row = std::make_unique<TDownloadRow>();
    row->Item = item;
    row->Index = int(m_rows.size());
    TDownloadRow *p = row.get();
    BeginAppend();
    m_rows.push_back(std::move(row));
    EndAppend();
    return p;
}

void TDownloadListModel::RemoveRow(TDownloadRow *row)
{
    // The stored index must lead back to this very pointer, which turns away rows of another
    // model. Index is read through the pointer, so the row must still exist.
    if (!row || row->Index < 0 || row->Index >= int(m_rows.size()) || m_rows[size_t(row->Index)].get() != row)
        return;
    const int i = row->Index;
    const bool visible = i < rowCount();
    if (visible)
        beginRemoveRows({}, i, i);
    m_rows.erase(m_rows.begin() + i);
    // Later rows move up by one: after removing row 1 of 4, the former rows 2 and 3 become 1 and
    // 2. Lookups by Index depend on this.
    for (size_t k = size_t(i); k < m_rows.size(); ++k)
        m_rows[k]->Index = int(k);
    if (visible)
        endRemoveRows();
    else
        ForgetPending(int(m_rows.size()));
}

TDownloadRow *TDownloadListModel::Row(int index) const
{
    return index >= 0 && index < int(m_rows.size()) ? m_rows[size_t(index)].get() : nullptr;
}

TDownloadRow *TDownloadListModel::RowOfItem(const TDLItem *item) const
{
    for (const auto &r : m_rows)
        if (r->Item == item)
            return r.get();
    return nullptr;
}

void TDownloadListModel::RowChanged(const TDownloadRow *row)
{
    // A row still hidden by an update needs no signal, as EndUpdate will announce it with its
    // current texts.
    if (!row || row->Index >= rowCount())
        return;
    Q_EMIT dataChanged(index(row->Index, 0), index(row->Index, ListColumnCount - 1));
}

TTrackListModel::TTrackListModel(TListHeader *header, QObject *parent) : TListModelBase(header, parent) {}

QVariant TTrackListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TTrackRow &r = m_rows[size_t(index.row())];
    if (role == StatusPictureRole)
        return index.column() == cxc_SPar ? QVariant(r.Picture) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case cxc_FileName:
        return QString(r.Track.TrackName + QStringLiteral(" - ") + ArtistsText(r.Track.ArtistNameList));
    case cxc_Artist:
        return ArtistsText(r.Track.ArtistNameList);
    case cxc_zj:
        return r.Track.AlbumName;
    case cxc_Dural:
        return r.Track.Duration;
    case cxc_Gene:
        return r.Track.Genre;
    }
    return {};
}

void TTrackListModel::AddRow(const TTrack &track, const QString &picture)
{
    BeginAppend();
    m_rows.push_back({track, picture});
    EndAppend();
}

const TTrackRow *TTrackListModel::Row(int index) const
{
    // Points into the vector itself, so unlike a download row it may dangle after the next append,
    // removal or clear.
    return index >= 0 && index < int(m_rows.size()) ? &m_rows[size_t(index)] : nullptr;
}

void TTrackListModel::RemoveRow(int index)
{
    if (index < 0 || index >= rowCount())
        return;
    beginRemoveRows({}, index, index);
    m_rows.erase(m_rows.begin() + index);
    endRemoveRows();
}

QPixmap TStatusDelegate::Picture(const QString &file) const
{
    auto it = m_cache.constFind(file);
    if (it != m_cache.constEnd())
        return *it;
    QPixmap p = SkinPicture(file);
    if (!p.isNull() && !p.hasAlphaChannel()) {
        const QImage img = p.toImage();
        // A picture without alpha takes its bottom left pixel as the background colour; pixels of
        // exactly that colour become transparent, wherever they lie.
        const QColor key = img.pixelColor(0, img.height() - 1);
        p.setMask(QBitmap::fromImage(img.createMaskFromColor(key.rgb(), Qt::MaskInColor)));
    }
    // A picture that failed to load is cached as well, so it is not tried again on each repaint.
    m_cache.insert(file, p);
    return p;
}

void TStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    if (index.column() != cxc_SPar) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget *w = option.widget;
    QStyle *style = w ? w->style() : QApplication::style();
    // The panel is drawn before the checks below, so a row without a picture still shows its
    // selection background.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, w);
    const QString file = index.data(StatusPictureRole).toString();
    if (file.isEmpty())
        return;
    const QPixmap p = Picture(file);
    if (p.isNull())
        return;
    const QRect r = option.rect;
    const QSize size = SkinPictureSize(p);
    // Centres the picture: 16 pixels in a 40 pixel wide cell start 12 from its left edge.
    painter->drawPixmap(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2, p);
}
