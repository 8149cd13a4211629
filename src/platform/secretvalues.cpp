#include "platform/secretvalues.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// The noted values in both encodings, longest first (a value inside a longer one is masked as
// part of it), with a table of the code units a value may start with: the one pass over a text
// compares only where one starts.
struct NotedSnapshot
{
    std::vector<QString> values;
    std::vector<std::string> utf8;
    std::array<bool, 256> startsUtf16{};
    std::array<bool, 256> startsUtf8{};
};

struct NotedState
{
    std::mutex mutex;
    std::vector<QString> noted; // in the order noted, under mutex
    std::shared_ptr<const NotedSnapshot> current; // under mutex
    std::atomic<bool> empty{true};
};

NotedState &notedState()
{
    static NotedState instance;
    return instance;
}

std::shared_ptr<const NotedSnapshot> notedSnapshot()
{
    NotedState &s = notedState();
    if (s.empty.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.current;
}

// Under notedState().mutex.
void rebuildNoted(NotedState &s)
{
    auto made = std::make_shared<NotedSnapshot>();
    made->values = s.noted;
    std::stable_sort(made->values.begin(), made->values.end(),
        [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &value : made->values) {
        made->utf8.push_back(value.toStdString());
        made->startsUtf16[value.at(0).unicode() & 0xff] = true;
        made->startsUtf8[static_cast<unsigned char>(made->utf8.back().front())] = true;
    }
    s.current = made->values.empty() ? nullptr : std::move(made);
    s.empty.store(s.current == nullptr, std::memory_order_release);
}

// The length of the first value that text holds at position at, or 0.
qsizetype notedMatchAt(const NotedSnapshot &snap, const QChar *text, qsizetype left)
{
    for (const QString &value : snap.values) {
        if (value.size() <= left && value.at(0) == text[0]
            && std::memcmp(value.constData(), text, size_t(value.size()) * sizeof(QChar)) == 0)
            return value.size();
    }
    return 0;
}

size_t notedMatchAt(const NotedSnapshot &snap, const char *text, size_t left)
{
    for (const std::string &value : snap.utf8) {
        if (value.size() <= left && value.front() == text[0]
            && std::memcmp(value.data(), text, value.size()) == 0)
            return value.size();
    }
    return 0;
}

} // namespace

QString SecretValues::maskText()
{
    return QStringLiteral("***");
}

void SecretValues::note(const QString &value)
{
    if (value.size() < MinLength)
        return;
    NotedState &s = notedState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (std::find(s.noted.begin(), s.noted.end(), value) != s.noted.end())
        return;
    s.noted.push_back(value);
    if (s.noted.size() > size_t(MaxValues))
        s.noted.erase(s.noted.begin());
    rebuildNoted(s);
}

bool SecretValues::isEmpty()
{
    return notedState().empty.load(std::memory_order_acquire);
}

QString SecretValues::mask(const QString &text)
{
    const std::shared_ptr<const NotedSnapshot> snap = notedSnapshot();
    if (!snap || text.size() < MinLength)
        return text;
    const QChar *data = text.constData();
    const qsizetype size = text.size();
    QString masked;
    qsizetype copied = 0; // text before this is in masked
    for (qsizetype i = 0; i < size;) {
        if (!snap->startsUtf16[data[i].unicode() & 0xff]) {
            ++i;
            continue;
        }
        const qsizetype length = notedMatchAt(*snap, data + i, size - i);
        if (length == 0) {
            ++i;
            continue;
        }
        masked.append(data + copied, i - copied);
        masked += maskText();
        i += length;
        copied = i;
    }
    if (copied == 0)
        return text;
    masked.append(data + copied, size - copied);
    return masked;
}

std::string SecretValues::mask(const std::string &text)
{
    const std::shared_ptr<const NotedSnapshot> snap = notedSnapshot();
    if (!snap || text.size() < size_t(MinLength))
        return text;
    std::string masked;
    size_t copied = 0;
    for (size_t i = 0; i < text.size();) {
        if (!snap->startsUtf8[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        const size_t length = notedMatchAt(*snap, text.data() + i, text.size() - i);
        if (length == 0) {
            ++i;
            continue;
        }
        masked.append(text, copied, i - copied);
        masked += "***";
        i += length;
        copied = i;
    }
    if (copied == 0)
        return text;
    masked.append(text, copied, std::string::npos);
    return masked;
}

bool SecretValues::containsSecret(const QString &text)
{
    const std::shared_ptr<const NotedSnapshot> snap = notedSnapshot();
    if (!snap)
        return false;
    const QChar *data = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (snap->startsUtf16[data[i].unicode() & 0xff]
            && notedMatchAt(*snap, data + i, text.size() - i))
            return true;
    }
    return false;
}

QString SecretValues::maskedLeft(const QString &text, qsizetype max)
{
    max = std::max<qsizetype>(0, max);
    if (text.size() <= max)
        return mask(text);
    const std::shared_ptr<const NotedSnapshot> snap = notedSnapshot();
    if (!snap)
        return text.left(max);
    // Only what reaches into the kept part needs looking at: up to the longest value beyond it.
    const qsizetype longest = snap->values.front().size();
    return mask(text.left(max + longest)).left(max);
}

std::string SecretValues::maskCutEnd(const std::string &text)
{
    std::string masked = mask(text);
    const std::shared_ptr<const NotedSnapshot> snap = notedSnapshot();
    if (!snap)
        return masked;
    // The longest beginning of a noted value that the text ends with.
    size_t cut = 0;
    for (const std::string &value : snap->utf8) {
        for (size_t length = std::min(value.size() - 1, masked.size()); length > cut; --length) {
            if (masked.compare(masked.size() - length, length, value, 0, length) == 0) {
                cut = length;
                break;
            }
        }
    }
    if (cut > 0)
        masked.replace(masked.size() - cut, cut, "***");
    return masked;
}

void SecretValues::clearForTests()
{
    NotedState &s = notedState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.noted.clear();
    rebuildNoted(s);
}

} // namespace platform
