#pragma once
// The 280x58 tile that stands for one play list, album, topic or hit list in a grid: a
// framed cover, a title line, a second line, a playing mark and hover colours, with one
// click, double-click and popup menu for the whole tile.
#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>

class QLabel;
class QMenu;
class TSkinImage;

// A Windows colour value (0x00BBGGRR) as a colour.
QColor WinColor(unsigned value);

class TAlbumPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int CoverSize = 46;
    static constexpr int CoverLeft = 6;
    static constexpr int CoverTop = 6;
    static constexpr unsigned NormalColor = 16777215;
    static constexpr unsigned HoverColor = 16707802;
    static constexpr unsigned SelectedColor = 12974591;

    using Handler = std::function<void(TAlbumPanel *)>;

    explicit TAlbumPanel(QWidget *parent = nullptr);
    ~TAlbumPanel() override;

    QString FullTitle;
    void *Data = nullptr; // the record the tile stands for, owned elsewhere
    QString PictureLocation;
    QString InfoText;
    QString Subtitle;
    QString DefaultPicture;
    int PanelKind = 0;

    void SetTitle(const QString &text);
    void SetSubtitle(const QString &text);
    void SetInfo(const QString &text) { InfoText = text; }
    void SetData(void *record) { Data = record; }
    // Loads the cover: the file in the temp folder named after the location's last
    // segment when it is there, else DefaultPicture; fitted into the 46x46 square.
    void SetPicture(const QString &location);
    void SetPlaying(bool on);
    bool Playing() const { return m_playing; }
    void SetClickHandler(Handler h) { m_onClick = std::move(h); }
    void SetDoubleClickHandler(Handler h) { m_onDoubleClick = std::move(h); }
    void SetPopupMenu(QMenu *menu) { m_menu = menu; }
    QMenu *PopupMenu() const { return m_menu; }
    void SetCoverMouseMove(Handler h) { m_onCoverMouseMove = std::move(h); }

    // Tag 1 marks the selected tile.
    int Tag() const { return m_tag; }
    void SetTag(int tag);
    QColor Colour() const { return m_colour; }

    QLabel *TitleLabel() const { return m_title; }
    QLabel *SubtitleLabel() const { return m_subtitle; }
    TSkinImage *Cover() const { return m_cover; }
    // Where the frame around the cover is drawn.
    QRect CoverFrameRect() const { return m_frameRect; }
    // The playing mark; none before the tile first plays.
    TSkinImage *PlayingMark() const { return m_mark; }

    // The shortened text SetTitle shows for a label width, measured with `fits`.
    static QString ShortTitle(const QString &text, const std::function<bool(const QString &)> &fits);
    // The cover rectangle for a picture of that size inside the tile.
    static QRect CoverRect(QSize picture);

Q_SIGNALS:
    // The menu is about to open at this point of the tile (after the click it implies).
    void MenuRequested(TAlbumPanel *panel, QPoint globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void SetColour(const QColor &c);
    void ShowTitle();
    void PlaceMark();

    TSkinImage *m_cover;
    QLabel *m_title;
    QLabel *m_subtitle;
    TSkinImage *m_mark = nullptr;
    QRect m_frameRect;
    QPixmap m_framePicture;
    QMenu *m_menu = nullptr;
    Handler m_onClick, m_onDoubleClick, m_onCoverMouseMove;
    QColor m_colour;
    int m_tag = 0;
    bool m_playing = false;
    bool m_destroying = false;
};
