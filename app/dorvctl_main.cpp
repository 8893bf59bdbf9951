#include <cstdio>

int main() {
  std::puts("dorvctl: not built yet");
  return 1;
}
