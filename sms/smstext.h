// Text forms of an SMS text and its part count.  Plain functions, callable
// from any thread.
//
//   entered form  lines separated by CR LF
//   stored form   every CR LF written as the two characters "!#" (works and
//                 the column SMS.SMSTEXT keep this)
//   display form  the stored form with every "!#" shown as two blanks
//   sending form  the stored form with every "!#" turned back into CR LF
#pragma once

#include <QString>

QString PackSmsText(const QString &entered);
QString UnpackSmsText(const QString &stored);
QString SmsTextToDisplay(const QString &stored);

// True when the text holds one of the 66 letters of the Russian alphabet
// (upper and lower case, "Ё" and "ё" included).
bool HasCyrillic(const QString &text);

// 1 ... 6 parts by the length in characters (CR LF counts 2): Cyrillic texts
// 70/134/201/268/335, other texts 150/296/449/602/755 characters at most
// per count; longer texts count 6.
int SmsPartCount(const QString &text);

// Every "," replaced by ".".
QString CommaToDot(const QString &number);

// A figure of the gateway or of the history (credits, a price, a balance),
// "." or "," as separator, blanks around it allowed: false, and the value
// left alone, for an empty text, a text that is no number and a number that
// is not finite ("NaN", "inf", "-Infinity" in any case): such a figure is
// unknown, never a number to show or to compare.
bool SmsReadNumber(const QString &text, double &value);

// The bound of the figures the program counts: a figure of the gateway, an
// amount in the currency and every sum of them is counted to the
// hundredth, which a double keeps exactly up to 15 significant digits, so
// below 1e13.  A figure at or beyond it (1e308, a sum that overflowed) is
// too large to count: unknown, never a number of 300 digits to show, and
// never "inf".
inline constexpr double SmsFigureLimit = 1e13;
// A finite value within the bound.
bool SmsCountable(double value);

// A figure in credits (as SmsReadNumber reads it) times a currency factor:
// false, and the amount left alone, when the figure is unknown or when the
// figure or the amount is too large to count (SmsFigureLimit).  Such an
// amount is unknown as well, never a number to show or to compare.
bool SmsReadAmount(const QString &credits, double factor, double &amount);
// A figure written in figures that is too large to count, itself or in the
// currency: beyond the bound, or beyond any double ("1e400").  (The words
// "inf" and "NaN" are no number: a figure not given.)
bool SmsAmountTooLarge(const QString &credits, double factor);
// Why such a figure is unknown.
QString SmsAmountTooLargeText();

// The C string as text, or the default for none.
QString PCharOrDefault(const char *text, const QString &def);

// The composer's own count of a text being written (CR LF counts 2).  Its
// Cyrillic set also holds "№"; Cyrillic texts take 70/134/201/268/335/402
// characters per count, other texts 160/313/466/619/772/925.  A text over
// the last bound is over the limit: the composer refuses the change that
// made it so.
struct TSmsComposerCount {
    int parts = 0;
    int left = 0;
    int limit = 0;  // 402 or 925
    bool over = false;
};
bool ComposerHasCyrillic(const QString &text);
TSmsComposerCount SmsComposerCount(const QString &text);
