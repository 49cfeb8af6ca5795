// Runs for the whole ctest run and does nothing else. While no program runs in the prefix,
// wine lets its services end, and COM's then takes about ten seconds to start again for the
// next test program that uses it.
#include <windows.h>

int main() {
    for (;;) ::Sleep(INFINITE);
}
