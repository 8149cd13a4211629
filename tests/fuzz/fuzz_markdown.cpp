// A language model's answer as the chat transcript shows it: any text through the Markdown
// conversion and the chat bubble. Whatever the text, the only markup in the result is the
// conversion's own, and every character of the text is escaped.

#include "../support/markupcheck.h"
#include "ai/chattranscript.h"
#include "ai/markdowntohtml.h"
#include "fuzzsupport.h"

#include <QTime>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytes(data, size));
    const QString html = markdownToHtml(text);
    QString why;
    fuzz::check(markupcheck::onlyOwnMarkup(html, &why));
    // The bubble around it adds its own frame and nothing else.
    const QString bubble
        = ChatTranscript::messageHtml(QStringLiteral("assistant"), text, QTime(0, 0));
    fuzz::check(bubble.contains(html));
    const QString escaped = ChatTranscript::escapedText(text);
    fuzz::check(markupcheck::onlyOwnMarkup(escaped, &why));
    return 0;
}
