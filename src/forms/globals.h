#pragma once

class TForm1;
class TForm2;
class TForm3;

// The three windows, each created once at start by the application object and reached by
// the other windows only through these.
extern TForm1 *Form1;
extern TForm2 *Form2;
extern TForm3 *Form3;
