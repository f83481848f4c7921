#pragma once
// The artist page of the music library: up to 31 portraits read from the Actor folder
// beside the program, and a search line. A click on a portrait or a name searches the
// catalogue for that artist.
#include <QList>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QScrollArea;
class TSkinImage;

class TActorMusic : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxPortraits = 31;
    // The search operation of the track list controller: keyword, page size, new search,
    // redisplay, kind, page.
    using SearchHandler = std::function<void(const QString &, int, bool, bool, int, int)>;

    explicit TActorMusic(QWidget *parent = nullptr);

    QString SelectedArtist;
    bool PortraitsLoaded = false;

    // Fills the grid once; a failed load is tried again on the next call.
    void LoadPortraits();
    void SetSearchHandler(SearchHandler handler) { m_onSearch = std::move(handler); }

    QWidget *PictureBox() const { return m_box; }
    QLineEdit *SearchEdit() const { return m_edit; }
    TSkinImage *SearchButton() const { return m_button; }
    QLabel *Prompt() const { return m_prompt; }
    const QList<TSkinImage *> &Portraits() const { return m_portraits; }
    const QList<QLabel *> &NameLabels() const { return m_names; }
    // The folder the portraits come from (created when missing).
    static QString PortraitFolder();

    // Searches for a name (trimmed text of the search line for the button and Enter).
    void SearchFor(const QString &name);

Q_SIGNALS:
    // An empty search line; the window shows the text.
    void Message(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SearchFromEdit();
    void ClearPortraits();

    QWidget *m_box;
    TSkinImage *m_editBack;
    TSkinImage *m_button;
    QLabel *m_prompt;
    QLineEdit *m_edit;
    QList<TSkinImage *> m_portraits;
    QList<QLabel *> m_names;
    SearchHandler m_onSearch;
};
