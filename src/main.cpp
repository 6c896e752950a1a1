/*
 * Prints the program name joined with the TARNFELD_VERSION string literal, then exits
 * successfully.
 */
#include <cstdio>

int main() {
  std::puts("tarnfeld " TARNFELD_VERSION);
  return 0;
}
