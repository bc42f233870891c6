// Prints the asset tree that a program installed beside quenz-brolt finds.
#include "core/assets/templates.hpp"

#include <iostream>

int main() {
  std::cout << quenz_brolt::core::assets::get_assets_base().string() << '\n';
  return 0;
}
