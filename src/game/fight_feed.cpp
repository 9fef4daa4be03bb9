/*
 * A fixed table of fight readers, each called once a frame with the world, after which the frame's
 * events and deaths are cleared.
 */
#include "game/fight_feed.h"

static FightReader readers[kFightReadersMax] = {};
static int readerCount = 0;

bool fightReaderAdd(FightReader reader) {
    if (reader == nullptr || readerCount == kFightReadersMax) return false;
    for (int i = 0; i < readerCount; i++)
        if (readers[i] == reader) return false;
    readers[readerCount++] = reader;
    return true;
}

void fightEventsFrame(World& w) {
    for (int i = 0; i < readerCount; i++) readers[i](w);
    w.events.clear();
    w.deaths.clear();
}
