#pragma once
// The models behind the music library's list: one over the download list, one over a
// track list, and the delegate that draws their status pictures. Rows are plain values,
// so thousands of them cost little, and only rows that change are signalled.
#include "client/webapi/uLyranoPO.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <memory>
#include <vector>

class TDLItem;

// The columns of the music library's list.
enum TListColumn : int {
    cxc_SPar = 0,     // status picture
    cxc_FileName = 1, // "歌曲名称"
    cxc_Artist = 2,   // "表演者"
    cxc_zj = 3,       // "用时" (or the caption the controller gives it)
    cxc_Dural = 4,    // "时长"
    cxc_Gene = 5,     // "风格"
    cxc_NeedTime = 6, // "剩余时间"
    cxc_DLState = 7,  // "状态"
    ListColumnCount = 8
};

// The role that carries a row's status picture file (from the images folder).
inline constexpr int StatusPictureRole = Qt::UserRole + 1;

// Column captions shared by both models; the zj caption may change.
class TListHeader {
public:
    QString Caption(int column) const;
    void SetZjCaption(const QString &text) { m_zj = text; }

private:
    QString m_zj = QStringLiteral("用时");
};

// What both list models share: the columns and their captions, and filling in one go.
class TListModelBase : public QAbstractTableModel {
    Q_OBJECT
public:
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Between BeginUpdate and EndUpdate rows are added without a signal each; views
    // hear of all of them at once at the end.
    void BeginUpdate();
    void EndUpdate();
    // Rows removed rather than a model reset: a reset would also reset the view's columns.
    void Clear();

protected:
    TListModelBase(TListHeader *header, QObject *parent) : QAbstractTableModel(parent), m_header(header) {}
    virtual int StoredRows() const = 0;
    virtual void DropRows() = 0;
    // Around storing one row at the end: outside an update the views hear of it.
    void BeginAppend();
    void EndAppend();
    // A stored row was removed at `index` while it was not shown yet.
    void ForgetPending(int remaining);

private:
    TListHeader *m_header;
    int m_updating = 0;
    int m_pendingFrom = -1;
};

struct TDownloadRow {
    TDLItem *Item = nullptr;
    int Index = 0;   // the row's place in the model
    int State = -1;  // the state number of the picture shown; -1 before the first
    QString Picture; // status picture file
    QString Title;   // MName + " - " + Artist
    QString Artist;
    QString Used; // elapsed time
    QString Duration;
    QString NeedTime;  // remaining time
    QString StateText; // "下载完成", "下载中", a speed text ...
};

class TDownloadListModel : public TListModelBase {
    Q_OBJECT
public:
    explicit TDownloadListModel(TListHeader *header, QObject *parent = nullptr);
    ~TDownloadListModel() override;

    QVariant data(const QModelIndex &index, int role) const override;

    TDownloadRow *AddRow(TDLItem *item);
    void RemoveRow(TDownloadRow *row);
    TDownloadRow *Row(int index) const;
    TDownloadRow *RowOfItem(const TDLItem *item) const;
    // The row's cells changed.
    void RowChanged(const TDownloadRow *row);

protected:
    int StoredRows() const override { return int(m_rows.size()); }
    void DropRows() override { m_rows.clear(); }

private:
    std::vector<std::unique_ptr<TDownloadRow>> m_rows;
};

struct TTrackRow {
    TTrack Track;
    QString Picture;
};

class TTrackListModel : public TListModelBase {
    Q_OBJECT
public:
    explicit TTrackListModel(TListHeader *header, QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;

    void AddRow(const TTrack &track, const QString &picture);
    const TTrackRow *Row(int index) const;
    void RemoveRow(int index);

protected:
    int StoredRows() const override { return int(m_rows.size()); }
    void DropRows() override { m_rows.clear(); }

private:
    std::vector<TTrackRow> m_rows;
};

// Draws the status picture of column 0 from a cache of the skin's status pictures; their
// white background is left out so the row colour shows through.
class TStatusDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QPixmap Picture(const QString &file) const;

private:
    mutable QHash<QString, QPixmap> m_cache;
};
