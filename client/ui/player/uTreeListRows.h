#pragma once
// The default play list's rows in a QTreeWidget: column 0 the status picture, column 1 the
// caption; each row keeps its entry's TrackID.
#include "client/player/uDefaultList.h"

class QTreeWidget;

class TTreeListRows : public TPlayListRows {
public:
    explicit TTreeListRows(QTreeWidget *tree);

    int RowCount() const override;
    int AddRow(const QString &trackId, const QString &caption) override;
    bool RowHasTrack(int row) const override;
    QString RowTrackID(int row) const override;
    QString RowCaption(int row) const override;
    bool SetRowPicture(int row, const QString &pictureFile) override;
    QString RowPicture(int row) const override;
    void SetRowNote(int row, const QString &note) override;
    QString RowNote(int row) const override;
    QList<int> SelectedRows() const override;
    void DeleteRow(int row) override;
    void Clear() override;

    QTreeWidget *Tree() const { return m_tree; }

private:
    QTreeWidget *m_tree;
};
