#pragma once
// The values of the secrets this process has seen (every token and API key the secret store
// handed out or took), so that they are masked wherever they appear, whatever their shape: in the
// program log and in the record of outside actions, and refused where a name is expected. The
// secret store notes each value it reads or stores; nothing else needs to.
//
// A value shorter than MinLength is not noted: masking a short text everywhere would garble the
// log and refuse ordinary names. Values stay noted until the process ends (a renewed token's old
// value is still masked), at most MaxValues of them, the oldest going first.
//
// Any thread. Reading is a lock-free check when nothing is noted, else a snapshot taken under a
// short lock and one pass over the text.

#include <QString>

#include <string>

namespace platform {

class SecretValues
{
public:
    static constexpr int MinLength = 8;
    static constexpr int MaxValues = 256;

    // What a secret is replaced with.
    static QString maskText();

    // Notes value (ignored when shorter than MinLength or noted already).
    static void note(const QString &value);
    // Whether no value is noted (a check without a lock).
    static bool isEmpty();

    // text with every noted value in it replaced by maskText(); text itself when it holds none.
    static QString mask(const QString &text);
    // The same for UTF-8 text (the program log's lines).
    static std::string mask(const std::string &text);
    // Whether text holds a noted value.
    static bool containsSecret(const QString &text);

    // Mask, then cut: text masked and then cut to at most max characters, so that a secret the
    // cut would split leaves no part of it (cut first, a secret split at the end is not a noted
    // value any more, and its first part would stay). What shortens text for a log line, a
    // record, a label or an answer goes through here.
    static QString maskedLeft(const QString &text, qsizetype max);
    // For a text someone else already cut (a fixed buffer filled to its end): masked, and a noted
    // value's beginning at its very end masked too, however short: that is where the cut split it.
    static std::string maskCutEnd(const std::string &text);

    // Tests: forgets every noted value.
    static void clearForTests();
};

} // namespace platform
