#include <player/parameters/alerts/AlertParameter.h>

#include <array>
#include <cstddef>

namespace Lumivex {

namespace {
// Icon type -> item of "Alert/IconType"; the items are listed in type order.
constexpr std::array<int, 4> kIconTypeItems{0, 1, 2, 3};
}  // namespace

int AlertParameter::getIconTypeIndex(int iconType) noexcept {
    return iconType >= 0 && iconType < static_cast<int>(kIconTypeItems.size())
               ? kIconTypeItems[static_cast<std::size_t>(iconType)]
               : 0;
}

}  // namespace Lumivex
