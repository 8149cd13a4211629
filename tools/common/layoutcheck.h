#pragma once
// What a user sees wrong in a window's layout, found by looking at its widgets: a window that
// does not lie inside its area or the screen, texts that overlap one another, and texts cut off
// by their widget. Used by the programs that drive the real windows (windowscheck). GUI thread.

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

namespace layoutcheck {

// One text a widget draws: where (in the coordinates of the window checked) and what.
struct ShownText
{
    QWidget *widget = nullptr;
    QRect rect;
    QString text;
};

inline QString plainText(const QLabel *label)
{
    if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()))
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

inline QString describe(const ShownText &shown)
{
    return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
        .arg(QString::fromLatin1(shown.widget->metaObject()->className()), shown.text.left(40))
        .arg(shown.rect.x())
        .arg(shown.rect.y())
        .arg(shown.rect.width())
        .arg(shown.rect.height());
}

// The rectangle the text of a label or button occupies inside it, in its own coordinates, and
// the width it would need on one line; an empty rectangle for a widget that shows no text.
inline QRect textRect(const QWidget *widget, QString *text, int *needed)
{
    const QFontMetrics metrics(widget->font());
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().isEmpty() || label->pixmap().cacheKey() != 0)
            return QRect();
        *text = plainText(label);
        const QRect contents = label->contentsRect().adjusted(
            label->margin(), label->margin(), -label->margin(), -label->margin());
        int flags = int(label->alignment());
        if (label->wordWrap())
            flags |= Qt::TextWordWrap;
        *needed = label->wordWrap()
            ? 0
            : metrics.boundingRect(QRect(0, 0, 100000, 100000), flags, *text).width();
        return metrics.boundingRect(contents, flags, *text).intersected(label->rect());
    }
    if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        if (button->text().isEmpty())
            return QRect();
        *text = button->text();
        *text = text->remove(QLatin1Char('&'));
        const int advance = metrics.horizontalAdvance(*text);
        if (qobject_cast<const QCheckBox *>(widget) || qobject_cast<const QRadioButton *>(widget)) {
            const int indicator
                = widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget)
                + widget->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, widget);
            *needed = indicator + advance;
            return QRect(
                indicator, 0, std::min(advance, widget->width() - indicator), widget->height());
        }
        // Push and tool buttons: the text centred, cut when it reaches the frame.
        *needed = advance + 4;
        const int shown = std::min(advance, widget->width());
        return QRect((widget->width() - shown) / 2, 0, shown, widget->height());
    }
    return QRect();
}

// The texts shown by the visible labels and buttons below root, in root's coordinates and
// clipped by every widget on the way up. Cut texts are described in clipped.
inline QList<ShownText> shownTexts(QWidget *root, QStringList *clipped)
{
    QList<ShownText> texts;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(root) || widget->isWindow())
            continue;
        QString text;
        int needed = 0;
        QRect rect = textRect(widget, &text, &needed);
        if (rect.isEmpty() || text.trimmed().isEmpty())
            continue;
        if (needed > widget->contentsRect().width() + 1 && clipped) {
            clipped->append(
                QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                    .arg(QString::fromLatin1(widget->metaObject()->className()), text.left(40))
                    .arg(needed)
                    .arg(widget->contentsRect().width()));
        }
        // Clip by the visible part of every parent on the way up to root.
        rect.translate(widget->mapTo(root, QPoint(0, 0)));
        for (QWidget *parent = widget->parentWidget(); parent && parent != root;
             parent = parent->parentWidget())
            rect = rect.intersected(QRect(parent->mapTo(root, QPoint(0, 0)), parent->size()));
        rect = rect.intersected(root->rect());
        if (!rect.isEmpty())
            texts.append({widget, rect, text});
    }
    return texts;
}

// Pairs of texts of root that overlap (by more than a pixel each way), described.
inline QStringList overlappingTexts(QWidget *root, QStringList *clipped = nullptr)
{
    QStringList overlaps;
    const QList<ShownText> texts = shownTexts(root, clipped);
    for (int i = 0; i < texts.size(); ++i) {
        for (int j = i + 1; j < texts.size(); ++j) {
            const ShownText &a = texts.at(i);
            const ShownText &b = texts.at(j);
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget))
                continue;
            const QRect both = a.rect.intersected(b.rect);
            if (both.width() > 1 && both.height() > 1)
                overlaps << describe(a) + QStringLiteral(" overlaps ") + describe(b);
        }
    }
    return overlaps;
}

// Why a sub-window (or a top-level dialog) does not lie wholly inside its area's visible part
// and the screen; empty when it does.
inline QStringList outside(QWidget *sub)
{
    QStringList problems;
    auto *inArea = qobject_cast<QMdiSubWindow *>(sub);
    if (QMdiArea *area = inArea ? inArea->mdiArea() : nullptr) {
        const QRect visible = area->viewport()->rect();
        if (!visible.contains(sub->geometry()))
            problems << QStringLiteral("sub-window %1,%2 %3x%4 leaves the area %5x%6")
                            .arg(sub->x())
                            .arg(sub->y())
                            .arg(sub->width())
                            .arg(sub->height())
                            .arg(visible.width())
                            .arg(visible.height());
    }
    const QRect global(
        sub->isWindow() ? sub->frameGeometry().topLeft() : sub->mapToGlobal(QPoint(0, 0)),
        sub->isWindow() ? sub->frameGeometry().size() : sub->size());
    if (sub->screen() && !sub->screen()->geometry().contains(global))
        problems << QStringLiteral("window leaves the screen");
    return problems;
}

} // namespace layoutcheck
