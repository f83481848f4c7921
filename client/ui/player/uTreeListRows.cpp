/*
 * Treats the top-level items of a QTreeWidget as numbered rows of a track list. The tree's items
 * hold all the data: column 0 carries the track id and the status picture, column 1 the caption
 * and an optional note, each under its own item role. Methods look a row up by its current index,
 * so an index is good only until rows before it are removed. For a row that doesn't exist the tree
 * gives null, and the lookups answer with false or empty text.
 */
#include "client/ui/player/uTreeListRows.h"

#include "client/ui/skin/uSkinImage.h"

#include <QTreeWidget>

namespace {
// A role counts per column, so readers have to use the column the value was written to.
constexpr int TrackRole = Qt::UserRole;
constexpr int PictureRole = Qt::UserRole + 1;
// The caption as given, and the note shown after it.
constexpr int CaptionRole = Qt::UserRole + 2;
constexpr int NoteRole = Qt::UserRole + 3;
} // namespace

TTreeListRows::TTreeListRows(QTreeWidget *tree) : m_tree(tree)
{
    // Only ever widens the tree; a tree with more columns keeps them.
    if (m_tree->columnCount() < 2)
        m_tree->setColumnCount(2);
}

int TTreeListRows::RowCount() const
{
    return m_tree->topLevelItemCount();
}

int TTreeListRows::AddRow(const QString &trackId, const QString &caption)
{
    // The constructor itself adds the item to the tree, which then owns it.
    auto *item = new QTreeWidgetItem(m_tree);
    item->setText(1, caption);
    item->setData(1, CaptionRole, caption);
    // Left unset for a row without a track, which is how RowHasTrack tells such rows apart.
    if (!trackId.isEmpty())
        item->setData(0, TrackRole, trackId);
    return m_tree->indexOfTopLevelItem(item);
}

bool TTreeListRows::RowHasTrack(int row) const
{
    const QTreeWidgetItem *item = m_tree->topLevelItem(row);
    return item && item->data(0, TrackRole).isValid();
}

QString TTreeListRows::RowTrackID(int row) const
{
    const QTreeWidgetItem *item = m_tree->topLevelItem(row);
    return item ? item->data(0, TrackRole).toString() : QString();
}

QString TTreeListRows::RowCaption(int row) const
{
    const QTreeWidgetItem *item = m_tree->topLevelItem(row);
    if (!item)
        return QString();
    const QVariant caption = item->data(1, CaptionRole);
    // Rows not made by AddRow have no stored caption, so their visible text stands in.
    return caption.isValid() ? caption.toString() : item->text(1);
}

void TTreeListRows::SetRowNote(int row, const QString &note)
{
    QTreeWidgetItem *item = m_tree->topLevelItem(row);
    // An unchanged note costs no repaint.
    if (!item || item->data(1, NoteRole).toString() == note)
        return;
    // Taken from the stored caption and not the visible text, or a second note would be added
    // behind the first.
    const QString caption = RowCaption(row);
    // An invalid value clears the role, so RowNote returns empty text again.
    item->setData(1, NoteRole, note.isEmpty() ? QVariant() : QVariant(note));
    // Shown in the row itself, not only on hover: the user sees at a glance which tracks
    // did not play and why.
    item->setText(1,
                  note.isEmpty() ? caption : caption + QStringLiteral("  （") + note + QStringLiteral("）"));
    item->setToolTip(1, note.isEmpty() ? QString() : caption + QStringLiteral("\n") + note);
    item->setForeground(1, note.isEmpty() ? QBrush() : QBrush(QColor(0xB0, 0x30, 0x30)));
}

QString TTreeListRows::RowNote(int row) const
{
    const QTreeWidgetItem *item = m_tree->topLevelItem(row);
    return item ? item->data(1, NoteRole).toString() : QString();
}

bool TTreeListRows::SetRowPicture(int row, const QString &pictureFile)
{
    QTreeWidgetItem *item = m_tree->topLevelItem(row);
    const QPixmap picture = SkinPicture(pictureFile);
    // Checked before anything is written: an unknown row or unreadable picture leaves the row as
    // it was.
    if (!item || picture.isNull())
        return false;
    item->setIcon(0, QIcon(picture));
    item->setData(0, PictureRole, pictureFile);
    // What the picture says, for a screen reader reading the row.
    static const struct {
        const char *picture, *text;
    } states[] = {{"status_playing", "正在播放"}, {"status_downloaded", "已下载"}, {"status_online", "在线"}};
    // Only the start of the name is compared, so an ending such as .png doesn't matter.
    for (const auto &s : states)
        if (pictureFile.startsWith(QLatin1String(s.picture)))
            item->setData(0, Qt::AccessibleTextRole, QString::fromUtf8(s.text));
    return true;
}

QString TTreeListRows::RowPicture(int row) const
{
    const QTreeWidgetItem *item = m_tree->topLevelItem(row);
    return item ? item->data(0, PictureRole).toString() : QString();
}

QList<int> TTreeListRows::SelectedRows() const
{
    // The result is in ascending order; a caller deleting these rows should go from the last to
    // the first, as each removal moves later rows up.
    QList<int> rows;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        if (m_tree->topLevelItem(i)->isSelected())
            rows.append(i);
    return rows;
}

void TTreeListRows::DeleteRow(int row)
{
    // Taking the item out hands its ownership over, so it is deleted here; a row out of range
    // gives null, which delete ignores.
    delete m_tree->takeTopLevelItem(row);
}

void TTreeListRows::Clear()
{
    m_tree->clear();
}
