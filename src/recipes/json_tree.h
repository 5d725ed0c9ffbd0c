#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace tavimor {

// A JSON value that keeps an object's keys in the order the text gave them (QJsonObject sorts
// them), so that a file read and written again keeps its keys, known or not, where they were.
struct JsonTree {
    enum class Type { scalar, array, object };
    Type type = Type::scalar;
    QJsonValue scalar;                                // null, true/false, a number or a text
    QByteArray number;                                // a number read: as the text wrote it, digit for digit
    std::vector<JsonTree> items;                      // array
    std::vector<std::pair<QString, JsonTree>> members; // object, in order
    int line = 0; // where the value begins in the text read (1-based); 0 for a value made here

    [[nodiscard]] static JsonTree of(const QJsonValue &scalar);
    [[nodiscard]] static JsonTree object();
    [[nodiscard]] static JsonTree array();

    [[nodiscard]] const JsonTree *find(const QString &key) const;
    // Replaces the value of `key` where it stands, or adds it at the end.
    void set(const QString &key, JsonTree value);
    void remove(const QString &key);
};

// Where a text is not JSON, and what is wrong there, in words for the user.
struct JsonTreeError {
    int line = 0, column = 0; // 1-based; column counts characters
    QString what;
};

// The value of a JSON text (UTF-8), or none with `error` filled: where the text first goes wrong.
// Beyond what Qt's reader refuses, these are errors here: a key given twice in one object (the
// first such key, by its line), a control character written as itself inside a text (JSON wants
// it escaped), and values nested deeper than `max_depth` objects and arrays.
[[nodiscard]] std::optional<JsonTree> parse_json_tree(const QByteArray &text, JsonTreeError *error, int max_depth = 64);

// UTF-8 text: indented by four spaces with a line break at the end, or compact on one line. A
// number read from a text is written as it was read.
[[nodiscard]] QByteArray json_tree_bytes(const JsonTree &tree, bool compact = false);

} // namespace tavimor
