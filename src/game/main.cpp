// Process entry: the game starts, runs its frames until the player quits,
// and shuts down (game/app.h).
#include "game/app.h"

int main(int, char**) {
    GameApp app = {};
    if (!gameStartUp(app)) return 1;
    while (gameFrame(app)) {
    }
    gameShutDown(app);
    return 0;
}
