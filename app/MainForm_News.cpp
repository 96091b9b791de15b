// The news page's place in the window: its view among the others, the news
// button of the side menu that waits for the first complete list, and the
// status line its refusals go to.
#include "app/MainForm.h"
#include "app/NewsPage.h"

#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

void TMainForm::BuildNewsView()
{
    TabItemDLBnews = new QWidget;
    TabItemDLBnews->setObjectName(QStringLiteral("TabItemDLBnews"));
    TabControlDefault->addTab(TabItemDLBnews, QStringLiteral("DLB - Novinky "));
    auto* box = new QVBoxLayout(TabItemDLBnews);
    box->setContentsMargins(4, 4, 4, 4);
    NewsPage = new TNewsPage(TabItemDLBnews);
    box->addWidget(NewsPage);
    connect(NewsPage, &TNewsPage::newsArrived, this, [this] { SpeedButtonNews->setEnabled(true); });
    connect(NewsPage, &TNewsPage::statusMessage, this, &TMainForm::ProgresStatus);
}

void TMainForm::RequestNews() { NewsPage->RequestNews(); }
