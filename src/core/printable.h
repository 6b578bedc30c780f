#pragma once

// Whether a character shows as itself wherever one line of text is shown: in the log, the
// desktop's media applet, the sound mixer. Not a control character (C0, DEL, C1: a
// terminal's escapes, a line end), nor one that prints nothing but changes how the rest
// reads (the format characters: bidirectional overrides and isolates, zero-width marks),
// nor a line or paragraph separator, a surrogate or a code point that Unicode (as Qt knows
// it) has not assigned. Words from outside the program are checked by it wherever they are
// shown: refused, replaced or escaped, as the place needs.
bool printsAsItself(char32_t c);
