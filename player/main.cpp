// The player program: everything it does begins in the library's start-up.
#include "lib/player_main.h"

int main() {
  return zq::lib::player_main();
}
