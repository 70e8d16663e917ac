#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QTextEdit;
class QWidget;
class ZDREmptyView;

// Helpers on any widget, button or text for the main thread: the empty state of lists, a selected
// flag on buttons, title colours and text measuring. Sizes are in points.
struct ZDRViewHelper
{
    // Shows a 200 x 200 empty-state view centred in `view`; while one is shown, a second call
    // changes nothing (not even the title). hiddenEmptyView removes and deletes it.
    static void showEmptyWithTitle(QWidget *view, const QString &title);
    static void hiddenEmptyView(QWidget *view);
    static ZDREmptyView *emptyView(const QWidget *view);
    static void setEmptyView(QWidget *view, ZDREmptyView *emptyView);
    static constexpr int kEmptyViewSize = 200;

    // A flag kept with the button; a button that never had it set reads false.
    static bool isSelected(const QAbstractButton *button);
    static void setIsSelected(QAbstractButton *button, bool selected);
    static void zdr_setTextColor(QAbstractButton *button, const QColor &color);

    // The width of the text laid out without wrapping (the longest line); 0 for empty text.
    static qreal caculateTextWidth(const QString &text, const QFont &font);
    // The height of the text wrapped at `width` less a 2-point padding on either side; 0 when the
    // width is 0 or the text empty.
    static qreal caculateTextHeight(const QString &text, const QFont &font, qreal width);
    static qreal calculateTextFieldTextWidth(const QLineEdit *field);
    static qreal calculateTextFieldTextWidth(const QLabel *field);
    static qreal calculateTextViewTextWidth(const QTextEdit *view);
    static qreal calculateTextFieldTextHeight(const QLineEdit *field, qreal width);
    static qreal calculateTextFieldTextHeight(const QLabel *field, qreal width);
    static qreal calculateTextViewTextHeight(const QTextEdit *view, qreal width);

    static constexpr qreal kLineFragmentPadding = 2;
};

// The height of the text in the font wrapped at exactly `width` (no padding); 0 for empty text.
float ZDRTextHeightForWidth(const QString &text, const QFont &font, float width);
