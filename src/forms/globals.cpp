/*
 * Holds the three window pointers, null until something assigns them.
 */
#include "forms/globals.h"

TForm1 *Form1 = nullptr;
TForm2 *Form2 = nullptr;
TForm3 *Form3 = nullptr;
