#pragma once
// The program's icons and logo, drawn in code so they scale cleanly and need
// no image files.
#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace icons {
// Icons take the colour of their lines (the side menu draws them light).
QIcon Drawer();     // side-menu toggle
QIcon Play();       // open
QIcon Add();        // add to collection
QIcon Remove();
QIcon Save();
QIcon Documents(const QColor& colour);
QIcon Document(const QColor& colour);
QIcon News(const QColor& colour);
QIcon About(const QColor& colour);
QIcon Logout(const QColor& colour);
QIcon Login(const QColor& colour);
QIcon Eye();
QIcon First();
QIcon Previous();
QIcon Next();
QIcon Last();
QIcon Fit();
QIcon Connected();
QIcon Disconnected();
QPixmap Logo(int width = 150, int height = 50);
QPixmap UserPicture(int size);
QPixmap Placeholder(int width, int height); // a picture without an image of its own
QPixmap BrokenPicture(int size);            // a picture that could not be loaded
} // namespace icons
