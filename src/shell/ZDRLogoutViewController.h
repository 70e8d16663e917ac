#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QTableWidget;
class ZDRCustomLineView;

// The receiver of the settings menu's choice.
class ZDRLogoutViewControllerDeletaga
{
public:
    virtual ~ZDRLogoutViewControllerDeletaga() = default;
    // The chosen row: 1 "退出登录", 2 "清除缓存" (row 0 is the heading and reports nothing).
    virtual void selectedMenu(qint64 row) = 0;
};

inline constexpr char kMenuTitleKey[] = "kMenuTitleKey";
inline constexpr char kMenuImageNameKey[] = "kMenuImageNameKey";

// One row of the settings menu.
class ZDRLoutMenuCell : public QWidget
{
    Q_OBJECT
public:
    explicit ZDRLoutMenuCell(QWidget *parent = nullptr);

    QLabel *iconView() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    ZDRCustomLineView *bottomLine() const { return m_bottomLine; }
    QLabel *arrow() const { return m_arrow; }

private:
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    ZDRCustomLineView *m_bottomLine = nullptr;
    QLabel *m_arrow = nullptr;
};

// The settings popover: a heading "设置", "退出登录" and "清除缓存". A choice closes it.
class ZDRLogoutViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 200;
    static constexpr int kHeight = 122;
    static constexpr int kRowHeight = 38;

    explicit ZDRLogoutViewController(QWidget *parent = nullptr);

    // The delegate must be a QObject too, so that it is held weakly.
    void setDelegate(QObject *delegate) { m_delegate = delegate; }
    QObject *delegate() const { return m_delegate; }

    const QList<QJsonObject> &items();
    QTableWidget *tableView() const { return m_tableView; }
    ZDRLoutMenuCell *cellForRow(int row) const;

    // Shows the popover to the right of `rect` of `anchor` (in the anchor's coordinates), in a
    // popover window of the same look as the other popovers (ZDRPopover).
    void presentNextTo(QWidget *anchor, const QRect &rect);
    // Closes the popover (and this view with it).
    void dismiss();

    // The table's selection: reports rows from 1 on to the delegate, then closes.
    void selectionDidChange(int row);

private:
    void reloadData();

    QList<QJsonObject> m_items;
    QPointer<QObject> m_delegate;
    QTableWidget *m_tableView = nullptr;
};
