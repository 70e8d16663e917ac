#pragma once

class QWidget;

// One-line placement rules for a child widget that is not in a layout, kept as its parent resizes
// (the parent is the view named first, as in "the subview's top = the superview's top + 8").
// Width and height fix the view's size. Right and bottom constants work like the others:
// subview.right = superview.right + constant, so an inset is a negative constant.
struct ZDRConstraint
{
    static void addCenterXConstraints(QWidget *superview, QWidget *subview, int offset = 0);
    static void addCenterYConstraints(QWidget *superview, QWidget *subview, int offset = 0);
    static void addWidthConstraints(QWidget *view, int width);
    static void addHeightConstraints(QWidget *view, int height);
    static void addTopConstraints(QWidget *superview, QWidget *subview, int constant);
    static void addLeftConstraints(QWidget *superview, QWidget *subview, int constant);
    static void addBottomConstraints(QWidget *superview, QWidget *subview, int constant);
    static void addRightConstraints(QWidget *superview, QWidget *subview, int constant);
    static void addZeroMarginConstraints(QWidget *subview, QWidget *superview);
    // Drops every rule of the subview (its fixed size stays).
    static void removeConstraints(QWidget *subview);
};
