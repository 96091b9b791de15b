#pragma once
// The area below the address bar: the side menu at the left and the view
// switcher beside it. Docked, the menu takes its full width and the views
// start right after it; collapsed, the menu is a strip of icons and the views
// keep a left margin of the strip's width.
#include <QWidget>

class TViewsArea : public QWidget {
    Q_OBJECT
public:
    explicit TViewsArea(QWidget* parent = nullptr)
        : QWidget(parent)
    {
    }
    void SetParts(QWidget* menu, QWidget* views)
    {
        FMenu = menu;
        FViews = views;
        Relayout();
    }
    void SetDocked(bool docked, int menuWidth, int viewsLeftMargin)
    {
        FDocked = docked;
        FMenuWidth = menuWidth;
        FLeftMargin = viewsLeftMargin;
        Relayout();
    }
    int ViewsLeftMargin() const { return FLeftMargin; }
    void Relayout()
    {
        if (!FMenu || !FViews)
            return;
        const int h = height();
        FMenu->setGeometry(0, 0, FMenuWidth, h);
        const int left = (FDocked ? FMenuWidth : 0) + FLeftMargin;
        FViews->setGeometry(left, 0, qMax(0, width() - left), h);
        FMenu->raise();
    }

protected:
    void resizeEvent(QResizeEvent*) override { Relayout(); }

private:
    QWidget* FMenu = nullptr;
    QWidget* FViews = nullptr;
    bool FDocked = true;
    int FMenuWidth = 250;
    int FLeftMargin = 0;
};
