#include "uListModels.h"

#include "uSkinImage.h"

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

TDownloadListModel::TDownloadListModel(TListHeader *header, QObject *parent)
    : QAbstractTableModel(parent), m_header(header)
{
}

TDownloadListModel::~TDownloadListModel() = default;

int TDownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : (m_updating > 0 && m_pendingFrom >= 0 ? m_pendingFrom : int(m_rows.size()));
}

int TDownloadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ListColumnCount;
}

QVariant TDownloadListModel::data(const QModelIndex &index, int role) const
{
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

QVariant TDownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return m_header->Caption(section);
}

void TDownloadListModel::BeginUpdate()
{
    if (m_updating++ == 0)
        m_pendingFrom = int(m_rows.size());
}

void TDownloadListModel::EndUpdate()
{
    if (m_updating == 0 || --m_updating > 0)
        return;
    const int from = m_pendingFrom;
    m_pendingFrom = -1;
    if (from < int(m_rows.size())) {
        beginInsertRows({}, from, int(m_rows.size()) - 1);
        endInsertRows();
    }
}

TDownloadRow *TDownloadListModel::AddRow(TDLItem *item)
{
    auto row = std::make_unique<TDownloadRow>();
    row->Item = item;
    row->Index = int(m_rows.size());
    TDownloadRow *p = row.get();
    if (m_updating > 0) {
        m_rows.push_back(std::move(row));
    } else {
        beginInsertRows({}, p->Index, p->Index);
        m_rows.push_back(std::move(row));
        endInsertRows();
    }
    return p;
}

void TDownloadListModel::RemoveRow(TDownloadRow *row)
{
    if (!row || row->Index < 0 || row->Index >= int(m_rows.size()) || m_rows[size_t(row->Index)].get() != row)
        return;
    const int i = row->Index;
    const bool visible = i < rowCount();
    if (visible)
        beginRemoveRows({}, i, i);
    m_rows.erase(m_rows.begin() + i);
    for (size_t k = size_t(i); k < m_rows.size(); ++k)
        m_rows[k]->Index = int(k);
    if (visible)
        endRemoveRows();
    else if (m_pendingFrom > int(m_rows.size()))
        m_pendingFrom = int(m_rows.size());
}

void TDownloadListModel::Clear()
{
    // Rows removed rather than a model reset: a reset would also reset the view's columns.
    const int shown = rowCount();
    if (shown > 0)
        beginRemoveRows({}, 0, shown - 1);
    m_rows.clear();
    if (m_updating > 0)
        m_pendingFrom = 0;
    if (shown > 0)
        endRemoveRows();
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
    if (!row || row->Index >= rowCount())
        return;
    Q_EMIT dataChanged(index(row->Index, 0), index(row->Index, ListColumnCount - 1));
}

TTrackListModel::TTrackListModel(TListHeader *header, QObject *parent)
    : QAbstractTableModel(parent), m_header(header)
{
}

int TTrackListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : (m_updating > 0 && m_pendingFrom >= 0 ? m_pendingFrom : int(m_rows.size()));
}

int TTrackListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ListColumnCount;
}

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
        return QString(r.Track.TrackName + QStringLiteral(" - ") + r.Track.ArtistNameList);
    case cxc_Artist:
        return r.Track.ArtistNameList;
    case cxc_zj:
        return r.Track.AlbumName;
    case cxc_Dural:
        return r.Track.Duration;
    case cxc_Gene:
        return r.Track.Genre;
    }
    return {};
}

QVariant TTrackListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return m_header->Caption(section);
}

void TTrackListModel::BeginUpdate()
{
    if (m_updating++ == 0)
        m_pendingFrom = int(m_rows.size());
}

void TTrackListModel::EndUpdate()
{
    if (m_updating == 0 || --m_updating > 0)
        return;
    const int from = m_pendingFrom;
    m_pendingFrom = -1;
    if (from < int(m_rows.size())) {
        beginInsertRows({}, from, int(m_rows.size()) - 1);
        endInsertRows();
    }
}

void TTrackListModel::AddRow(const TTrack &track, const QString &picture)
{
    if (m_updating > 0) {
        m_rows.push_back({track, picture});
        return;
    }
    const int i = int(m_rows.size());
    beginInsertRows({}, i, i);
    m_rows.push_back({track, picture});
    endInsertRows();
}

void TTrackListModel::Clear()
{
    const int shown = rowCount();
    if (shown > 0)
        beginRemoveRows({}, 0, shown - 1);
    m_rows.clear();
    if (m_updating > 0)
        m_pendingFrom = 0;
    if (shown > 0)
        endRemoveRows();
}

const TTrackRow *TTrackListModel::Row(int index) const
{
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
        const QColor key = img.pixelColor(0, img.height() - 1);
        p.setMask(QBitmap::fromImage(img.createMaskFromColor(key.rgb(), Qt::MaskInColor)));
    }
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
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, w);
    const QString file = index.data(StatusPictureRole).toString();
    if (file.isEmpty())
        return;
    const QPixmap p = Picture(file);
    if (p.isNull())
        return;
    const QRect r = option.rect;
    painter->drawPixmap(r.x() + (r.width() - p.width()) / 2, r.y() + (r.height() - p.height()) / 2, p);
}
