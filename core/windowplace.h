// Placing a window that its contents made grow.
#pragma once

class QWidget;

// Sizes the window to its contents again, centres it over its owner's window
// (or its screen) and keeps it wholly on the screen.
void RecentreGrownWindow(QWidget *window);
