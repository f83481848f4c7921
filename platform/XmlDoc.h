#pragma once
// The one XML helper of the programs, over libxml2. Parsing is always safe: no network,
// no entity substitution, no DTD loading, no XInclude, a deny-all external entity loader,
// documents with a DOCTYPE refused, input size capped. Texts come out as QString whatever
// encoding the document declares; documents are written in the encoding a file is
// specified with.
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

struct _xmlDoc;
struct _xmlNode;

namespace Xml {

constexpr qsizetype DefaultMaxSize = 32 * 1024 * 1024;

// Registers encoding aliases and the entity loader; safe to call many times.
void initialise();

class Node {
public:
    Node() = default;
    explicit Node(_xmlNode *n) : m_node(n) {}
    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }

    QString name() const;
    // Element children in document order; with a name, only those of that name.
    QList<Node> children(const char *name = nullptr) const;
    Node firstChild(const char *name = nullptr) const;
    // Text of the first child element of that name; empty when missing.
    QString childText(const char *name) const;
    QString text() const;
    bool hasAttribute(const char *name) const;
    QString attribute(const char *name) const;
    // Name and value of the element's last attribute (empty when it has none).
    QString lastAttributeName() const;
    QString lastAttributeValue() const;

    Node appendChild(const char *name);
    Node appendTextChild(const char *name, const QString &text);
    void setAttribute(const char *name, const QString &value);
    void setText(const QString &text);

    _xmlNode *raw() const { return m_node; }

private:
    _xmlNode *m_node = nullptr;
};

class Document {
public:
    // Missing: no such file; NotAFile: a folder, named pipe or device in its place (never
    // opened for reading); Io: no permission or a read error.
    enum class Error { None, Empty, TooLarge, HasDoctype, Malformed, NoRoot, Io, Missing, NotAFile };

    Document();
    ~Document();
    Document(Document &&) noexcept;
    Document &operator=(Document &&) noexcept;

    static Document parse(const QByteArray &bytes, qsizetype maxSize = DefaultMaxSize);
    static Document parseFile(const QString &path, qsizetype maxSize = DefaultMaxSize);
    // A new document with declaration version "1.0" and the given root element.
    static Document create(const char *rootName);

    bool isNull() const { return !m_doc; }
    Error error() const { return m_error; }
    QString errorText() const { return m_errorText; }
    Node root() const;

    // Serialises with the given declared encoding ("utf-8", "GB2312", ...).
    QByteArray toBytes(const char *encoding, bool indent = true) const;
    // Writes the file atomically.
    [[nodiscard]] bool save(const QString &path, const char *encoding, bool indent = true,
                            QString *error = nullptr) const;

private:
    struct Free {
        void operator()(_xmlDoc *d) const;
    };
    std::unique_ptr<_xmlDoc, Free> m_doc;
    Error m_error = Error::None;
    QString m_errorText;
};

} // namespace Xml
