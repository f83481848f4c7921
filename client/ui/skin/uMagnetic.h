#pragma once
// Makes registered windows snap to the screen's work area and to each other, and carries
// an owned window along with its owner while the two touch.
//
// The window system tells us about moves and resizes after the fact, so corrections are
// applied as soon as a window reports its new place. Where the window system does not let
// programs place windows (Wayland), registration still works but nothing snaps.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

class TMagnetic : public QObject {
    Q_OBJECT
public:
    explicit TMagnetic(QObject *parent = nullptr);
    ~TMagnetic() override;

    int SnapDistance = 10;

    // Adds a window (a second registration is ignored; an owner equal to the window counts as
    // none). False when the window was not added.
    bool Register(QWidget *window, QWidget *owner = nullptr);
    void Unregister(QWidget *window);
    bool IsRegistered(QWidget *window) const;
    bool IsGlued(QWidget *window) const;
    int Count() const { return int(m_windows.size()); }
    // False where the window system refuses program placement; then nothing snaps.
    static bool PlacementAllowed();

    // Re-reads every window's place and works out which owned windows touch their owner.
    void RecomputeGlue();
    // Moves a registered window to a place worked out elsewhere (a docked window following
    // its owner), without snapping it; the glue is worked out again.
    void MoveUnsnapped(QWidget *window, QPoint topLeft);

    // Geometry rules, on rectangles whose right and bottom are exclusive (x + width).
    // A moved rectangle corrected against the others: edges nearer than `snap` jump onto
    // each other, the last matching edge winning.
    static QRect SnapMove(const QRect &moving, const QList<QRect> &others, int snap);
    // The dragged edges of a resized rectangle corrected the same way.
    static QRect SnapSize(const QRect &rect, Qt::Edges dragged, const QList<QRect> &others, int snap);
    // Two rectangles touch: together no larger than side by side, and one edge in common.
    static bool Touches(const QRect &a, const QRect &b);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        QPointer<QWidget> window;
        QPointer<QWidget> owner;
        bool glued = false;
        QRect last; // the place we last saw or put it
    };
    Entry *Find(const QObject *window);
    QList<QRect> TargetsFor(const Entry &moving, QRect workArea) const;
    bool GluedTo(const Entry &candidate, const QWidget *moving) const;
    void WindowMoved(Entry &entry);
    void WindowResized(Entry &entry);
    void Place(QWidget *window, const QRect &rect);

    QList<Entry> m_windows;
    bool m_adjusting = false;
};
