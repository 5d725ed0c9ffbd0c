#include "json_tree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

namespace tavimor {

namespace {

QString parse_error_text(QJsonParseError::ParseError e)
{
    switch (e) {
    case QJsonParseError::UnterminatedObject: return QStringLiteral("少了逗號 , 或結尾的 }");
    case QJsonParseError::MissingNameSeparator: return QStringLiteral("名稱後面少了冒號 :");
    case QJsonParseError::UnterminatedArray: return QStringLiteral("中括號 [ 沒有對應的 ]");
    case QJsonParseError::MissingValueSeparator: return QStringLiteral("兩項之間少了逗號 ,");
    case QJsonParseError::IllegalValue: return QStringLiteral("這裡不是合法的值（文字要加雙引號，最後一項後面不能有逗號）");
    case QJsonParseError::TerminationByNumber: return QStringLiteral("數字後面檔案就結束了");
    case QJsonParseError::IllegalNumber: return QStringLiteral("數字寫法不對");
    case QJsonParseError::IllegalEscapeSequence: return QStringLiteral("文字裡的反斜線 \\ 用法不對");
    case QJsonParseError::IllegalUTF8String: return QStringLiteral("文字不是 UTF-8 編碼");
    case QJsonParseError::UnterminatedString: return QStringLiteral("文字少了結尾的雙引號");
    case QJsonParseError::MissingObject: return QStringLiteral("這裡要的是 \"名稱\": 值（最後一項後面不能有逗號）");
    case QJsonParseError::DeepNesting: return QStringLiteral("層數太多");
    case QJsonParseError::DocumentTooLarge: return QStringLiteral("檔案太大");
    case QJsonParseError::GarbageAtEnd: return QStringLiteral("結尾之後還有多餘的內容");
    case QJsonParseError::NoError: break;
    }
    return QStringLiteral("格式不對");
}

// Line and column (1-based, characters) of a byte offset.
std::pair<int, int> place_of(const QByteArray &text, qsizetype offset)
{
    offset = std::min(std::max<qsizetype>(offset, 0), text.size());
    const QByteArray before = text.left(offset);
    const int line = static_cast<int>(before.count('\n')) + 1;
    const qsizetype start = before.lastIndexOf('\n') + 1;
    const int column = static_cast<int>(QString::fromUtf8(before.mid(start)).toUcs4().size()) + 1;
    return {line, column};
}

// Where the text first breaks what Qt's reader lets through: a control character written as
// itself inside a text, or one nesting level too many. -1 when it breaks neither.
struct Fault {
    qsizetype at = -1;
    QString what;
};

Fault first_fault(const QByteArray &text, int max_depth)
{
    bool in_text = false;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (in_text) {
            if (c == '\\')
                ++i; // the escaped character, whatever it is, is Qt's to judge
            else if (c == '"')
                in_text = false;
            else if (c == '\n' || c == '\r')
                return {i, QStringLiteral("文字在行尾還沒結束：少了結尾的雙引號，或文字裡直接換了行（要換行請寫 \\n）")};
            else if (c < 0x20)
                return {i, QStringLiteral("文字裡有控制字元（0x%1），要寫成 \\u00%1；檔案可能已損壞")
                               .arg(c, 2, 16, QLatin1Char('0'))};
            continue;
        }
        if (c == '"') {
            in_text = true;
        } else if (c == '{' || c == '[') {
            if (++depth > max_depth)
                return {i, QStringLiteral("層數太多（{ } 與 [ ] 最多套 %1 層）").arg(max_depth)};
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return {};
}

// Walks a text that QJsonDocument has already accepted: the structure is known to be sound, so
// this only finds where each value lies and in which order the keys come. Each scalar is decoded
// by QJsonDocument itself.
class Walker {
public:
    explicit Walker(const QByteArray &text) : m_text(text) {}

    JsonTree value()
    {
        skip_blank();
        JsonTree t;
        t.line = line_here();
        const char c = peek();
        if (c == '{') {
            t.type = JsonTree::Type::object;
            ++m_at;
            skip_blank();
            if (peek() == '}') {
                ++m_at;
                return t;
            }
            QSet<QString> keys;
            for (;;) {
                skip_blank();
                const int key_line = line_here();
                const QString key = scalar().toString();
                skip_blank();
                ++m_at; // ':'
                if (keys.contains(key) && m_duplicate.isEmpty()) {
                    m_duplicate = key;
                    m_duplicate_line = key_line;
                }
                keys.insert(key);
                t.members.emplace_back(key, value());
                skip_blank();
                if (m_text[m_at++] == '}')
                    return t;
            }
        }
        if (c == '[') {
            t.type = JsonTree::Type::array;
            ++m_at;
            skip_blank();
            if (peek() == ']') {
                ++m_at;
                return t;
            }
            for (;;) {
                t.items.push_back(value());
                skip_blank();
                if (m_text[m_at++] == ']')
                    return t;
            }
        }
        const qsizetype start = m_at;
        t.scalar = scalar();
        if (t.scalar.isDouble())
            t.number = m_text.mid(start, m_at - start);
        return t;
    }

    [[nodiscard]] const QString &duplicate() const { return m_duplicate; }
    [[nodiscard]] int duplicate_line() const { return m_duplicate_line; }

private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    void skip_blank()
    {
        while (m_at < m_text.size() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    int line_here()
    {
        while (m_line_at < m_at) {
            if (m_text[m_line_at] == '\n')
                ++m_line;
            ++m_line_at;
        }
        return m_line;
    }

    QJsonValue scalar()
    {
        const qsizetype start = m_at;
        if (peek() == '"') {
            ++m_at;
            while (m_at < m_text.size() && m_text[m_at] != '"')
                m_at += m_text[m_at] == '\\' ? 2 : 1;
            ++m_at;
        } else {
            while (m_at < m_text.size() && !QByteArray(",]} \t\r\n").contains(m_text[m_at]))
                ++m_at;
        }
        const QByteArray one = '[' + m_text.mid(start, m_at - start) + ']';
        return QJsonDocument::fromJson(one).array().at(0);
    }

    const QByteArray &m_text;
    qsizetype m_at = 0;
    qsizetype m_line_at = 0;
    int m_line = 1;
    QString m_duplicate;
    int m_duplicate_line = 0;
};

QByteArray scalar_bytes(const QJsonValue &v)
{
    QByteArray one = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return one.mid(1, one.size() - 2);
}

void write(const JsonTree &t, bool compact, int depth, QByteArray &out)
{
    const QByteArray indent = compact ? QByteArray() : QByteArray(4 * (depth + 1), ' ');
    const QByteArray close = compact ? QByteArray() : QByteArray(4 * depth, ' ');
    const char *const line_end = compact ? "" : "\n";
    switch (t.type) {
    case JsonTree::Type::scalar:
        out += t.scalar.isDouble() && !t.number.isEmpty() ? t.number : scalar_bytes(t.scalar);
        return;
    case JsonTree::Type::array:
        if (t.items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        out += line_end;
        for (size_t i = 0; i < t.items.size(); ++i) {
            out += indent;
            write(t.items[i], compact, depth + 1, out);
            if (i + 1 < t.items.size())
                out += ',';
            out += line_end;
        }
        out += close + ']';
        return;
    case JsonTree::Type::object:
        if (t.members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        out += line_end;
        for (size_t i = 0; i < t.members.size(); ++i) {
            out += indent + scalar_bytes(t.members[i].first) + (compact ? ":" : ": ");
            write(t.members[i].second, compact, depth + 1, out);
            if (i + 1 < t.members.size())
                out += ',';
            out += line_end;
        }
        out += close + '}';
        return;
    }
}

} // namespace

JsonTree JsonTree::of(const QJsonValue &scalar)
{
    JsonTree t;
    t.scalar = scalar;
    return t;
}

JsonTree JsonTree::object()
{
    JsonTree t;
    t.type = Type::object;
    return t;
}

JsonTree JsonTree::array()
{
    JsonTree t;
    t.type = Type::array;
    return t;
}

const JsonTree *JsonTree::find(const QString &key) const
{
    for (const auto &m : members)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

void JsonTree::set(const QString &key, JsonTree value)
{
    for (auto &m : members) {
        if (m.first == key) {
            value.line = m.second.line;
            m.second = std::move(value);
            return;
        }
    }
    members.emplace_back(key, std::move(value));
}

void JsonTree::remove(const QString &key)
{
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first == key) {
            members.erase(it);
            return;
        }
    }
}

std::optional<JsonTree> parse_json_tree(const QByteArray &text, JsonTreeError *error, int max_depth)
{
    // What this reader refuses beyond Qt's, unless Qt's reader stops earlier in the text.
    const Fault fault = first_fault(text, max_depth);
    QJsonParseError e;
    if (fault.at >= 0) {
        // Qt's reader is not given a text nested deeper than allowed.
        const QByteArray upto = text.left(fault.at);
        (void)QJsonDocument::fromJson(upto, &e);
        // The text read up to the fault is cut short there; Qt saying so is no earlier fault.
        if (e.error == QJsonParseError::NoError || e.offset >= upto.trimmed().size()) {
            const auto [line, column] = place_of(text, fault.at);
            *error = {line, column, fault.what};
            return std::nullopt;
        }
    } else {
        (void)QJsonDocument::fromJson(text, &e);
    }
    if (e.error != QJsonParseError::NoError) {
        // Qt's offset lies just past the character it stopped at.
        const auto [line, column] = place_of(text, e.offset > 0 ? e.offset - 1 : 0);
        // A text cut off (a file not saved or copied whole) ends where Qt stops; say so.
        const bool cut_off = e.offset >= text.trimmed().size() && e.error != QJsonParseError::GarbageAtEnd;
        *error = {line, column, cut_off ? QStringLiteral("檔案在這裡就結束了，後面少了結尾的 } 或 ]（檔案可能不完整）")
                                        : parse_error_text(e.error)};
        return std::nullopt;
    }
    Walker walker(text);
    JsonTree tree = walker.value();
    if (!walker.duplicate().isEmpty()) {
        *error = {walker.duplicate_line(), 0, QStringLiteral("「%1」出現了兩次").arg(walker.duplicate())};
        return std::nullopt;
    }
    return tree;
}

QByteArray json_tree_bytes(const JsonTree &tree, bool compact)
{
    QByteArray out;
    write(tree, compact, 0, out);
    if (!compact)
        out += '\n';
    return out;
}

} // namespace tavimor
