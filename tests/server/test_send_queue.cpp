// The bound on what waits for one client, driven directly: the drop must
// come exactly when the unwritten bytes plus the next line pass 1 MiB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/send_queue.h"
#include "server/server.h"

namespace {

Line line(size_t bytes, char c = 'x') { return std::make_shared<const std::string>(bytes, c); }

// Fills q with lines of at most 4000 bytes up to exactly total bytes.
void fillTo(SendQueue& q, size_t total) {
    while (q.bytes < total) {
        size_t n = std::min<size_t>(4000, total - q.bytes);
        ASSERT_TRUE(queueLine(q, line(n), kMaxSendQueue));
    }
    ASSERT_EQ(q.bytes, total);
}

TEST(SendQueue, DropsExactlyWhenTheNextLinePassesTheBound) {
    struct Case {
        const char* what;
        size_t before, next;
        bool taken;
    } cases[] = {
        {"ends one byte short", kMaxSendQueue - 11, 10, true},
        {"ends on the bound", kMaxSendQueue - 10, 10, true},
        {"one byte over", kMaxSendQueue - 9, 10, false},
        {"a full queue, one byte", kMaxSendQueue, 1, false},
        {"an empty queue, one line of the bound", 0, kMaxSendQueue, true},
        {"an empty queue, one line over", 0, kMaxSendQueue + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool asMove : {false, true}) {
            SendQueue q;
            fillTo(q, c.before);
            size_t lines = q.lines.size();
            bool taken = asMove ? queueMove(q, 7, line(c.next), kMaxSendQueue)
                                : queueLine(q, line(c.next), kMaxSendQueue);
            EXPECT_EQ(taken, c.taken) << (asMove ? "move" : "line");
            EXPECT_EQ(q.bytes, c.before + (c.taken ? c.next : 0));
            EXPECT_EQ(q.lines.size(), lines + (c.taken ? 1 : 0));
        }
    }
}

// Bytes handed to a write still count until it has finished.
TEST(SendQueue, BytesInAWriteCountUntilWritten) {
    SendQueue q;
    fillTo(q, kMaxSendQueue);
    std::vector<Line> batch;
    size_t bytes = takeLines(q, 512, batch);
    EXPECT_EQ(batch.size(), q.popped);
    EXPECT_FALSE(queueLine(q, line(1), kMaxSendQueue)) << "the write is still under way";
    lineBytesWritten(q, bytes);
    EXPECT_TRUE(queueLine(q, line(1), kMaxSendQueue));
}

TEST(SendQueue, AWaitingMoveIsReplacedNotQueuedAgain) {
    SendQueue q;
    ASSERT_TRUE(queueMove(q, 1, line(10, 'a'), kMaxSendQueue));
    ASSERT_TRUE(queueLine(q, line(5, 'c'), kMaxSendQueue));
    ASSERT_TRUE(queueMove(q, 1, line(12, 'b'), kMaxSendQueue));
    ASSERT_EQ(q.lines.size(), 2u);
    EXPECT_EQ(*q.lines[0], std::string(12, 'b')) << "in the older move's place, before the chat";
    EXPECT_EQ(q.bytes, 17u);

    std::vector<Line> batch;
    takeLines(q, 1, batch);
    ASSERT_TRUE(queueMove(q, 1, line(10, 'd'), kMaxSendQueue));
    EXPECT_EQ(q.lines.size(), 2u) << "the sent move is not replaced: the new one queues";

    forgetSender(q, 1);
    ASSERT_TRUE(queueMove(q, 1, line(10, 'e'), kMaxSendQueue));
    EXPECT_EQ(q.lines.size(), 3u) << "a forgotten sender's waiting move stays";
}

// A write straight from the queue may stop inside a line: that line's rest
// must follow as it was, so a newer move queues behind it instead.
TEST(SendQueue, ALineCutShortByAWriteIsNotReplaced) {
    struct Case {
        const char* what;
        size_t sent;            // bytes the socket took of a 10-byte move then a 5-byte chat
        size_t linesLeft, frontSent;
        size_t linesAfterMove;  // after the sender's next move
        char front;             // the first byte still to go is from this line
    } cases[] = {
        {"nothing sent: the move is replaced", 0, 2, 0, 2, 'b'},
        {"part of the move: it stays, the new one queues", 4, 2, 4, 3, 'a'},
        {"the whole move: the new one queues", 10, 1, 0, 2, 'c'},
        {"part of the chat", 12, 1, 2, 2, 'c'},
        {"everything", 15, 0, 0, 1, 'b'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendQueue q;
        ASSERT_TRUE(queueMove(q, 1, line(10, 'a'), kMaxSendQueue));
        ASSERT_TRUE(queueLine(q, line(5, 'c'), kMaxSendQueue));
        sentFromFront(q, c.sent);
        EXPECT_EQ(q.lines.size(), c.linesLeft);
        EXPECT_EQ(q.frontSent, c.frontSent);
        EXPECT_EQ(q.bytes, 15 - c.sent);
        ASSERT_TRUE(queueMove(q, 1, line(10, 'b'), kMaxSendQueue));
        EXPECT_EQ(q.lines.size(), c.linesAfterMove);
        EXPECT_EQ((*q.lines.front())[0], c.front);
        EXPECT_EQ(q.bytes, 15 - c.sent + 10 - (c.sent == 0 ? 10 : 0));
    }
}

}  // namespace
