#pragma once
// The model's Markdown answer as the HTML that the chat transcript shows: headings, bold, italics,
// code spans and blocks, bullet and numbered items, pipe tables, links to web and mail addresses and
// block quotes. Every character of the text
// reaches the HTML escaped, so markup written by the model shows as text and only the elements
// made here are markup. Runs in time linear in the length of the text. Pure; any thread.

#include <QString>

QString markdownToHtml(const QString &text);
