// The shop: a full page from the menu or a small overlay during play.
#pragma once

// A ShopCode. A buy button only reports when the balance covers its price.
int imguiShop(int hipBalance, bool ownsAK, bool ownsArmor, const char* msg, int w, int h, bool inGame);

// Whether a shop message reads as a refusal (drawn red) or a success (green).
bool shopMsgIsRefusal(const char* msg);
