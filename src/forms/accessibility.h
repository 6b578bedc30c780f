#pragma once

// Makes the program's own controls known to screen readers (AT-SPI on Linux) through Qt's
// accessibility: the painted play and stop areas, the picture buttons and the bar's nine
// buttons as buttons with a press action, the options window's choices as radio buttons
// marked with the current look and border, the about and options windows as dialogs.
// Controls that are hidden are left out of the tree. Call once, before any window exists.
void installAccessibility();

class QWidget;
// Call when a window is complete: drops what a screen reader may have been told while it
// was being built.
void refreshAccessibility(QWidget *window);
