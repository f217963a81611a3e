/* Exports that the native-call tests declare and call. Every integer is
   64-bit, as the wrapper passes and returns them. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int64_t add(int64_t a, int64_t b) { return a + b; }

/* Tells each argument's place apart, the stack-passed ones included. */
int64_t weigh9(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g,
               int64_t h, int64_t i) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g + 10000000 * h +
         100000000 * i;
}

int64_t answer(void) { return 42; }

int64_t negate(int64_t a) { return -a; }

/* Out integer: receives the object's value, leaves its own. */
void scale_in_place(int64_t* value, int64_t factor) { *value = *value * factor + 1; }

/* Out text: writes a shorter text into the caller's buffer and says how
   long the buffer was. */
int64_t keep_first_two(char* text) {
  int64_t length = (int64_t)strlen(text);
  if (length > 2) text[2] = '\0';
  return length;
}

int64_t text_length(const char* text) { return (int64_t)strlen(text); }

const char* greet(const char* name) {
  static char buffer[64];
  snprintf(buffer, sizeof buffer, "hello, %s", name);
  return buffer;
}

const char* no_text(void) { return NULL; }

/* The pointer it was given, as a number. */
int64_t pointer_of(void* object) { return (int64_t)(intptr_t)object; }

/* Out integer and out text together, with an input between them. */
void fill_both(int64_t* number, int64_t seed, char* text) {
  *number = seed * 2;
  if (text[0] != '\0') text[0] = 'X';
}
