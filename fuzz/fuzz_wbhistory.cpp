// The lesson's board history reply replayed the way the lesson window replays it: the reply's steps
// (ZDRWBHistoryReader::steps, either recorded form), each recorded "ready" setting the board scale
// through scaleForCanvas and each element turned into its board record with the scale in force.
// Property: a scale that comes out is finite and positive, and so every record holds finite numbers.
//
// Input: the board width (8 bytes, any double), the backing scale (1 byte), then the reply body.

#include "BoardRecordChecks.h"
#include "classroom/whiteboard/ZDRWBBoardRecord.h"
#include "classroom/whiteboard/ZDRWBHistoryReader.h"
#include "base/util/ZDRJson.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    double boardWidth = 0;
    std::memcpy(&boardWidth, data, sizeof boardWidth);
    const qint64 backingScale = ZDRWBBoardRecord::wholeScale(double(data[8] % 4));
    const auto reply = zdr::json::parseObject(QByteArray(reinterpret_cast<const char *>(data) + 9, qsizetype(size) - 9));
    if (!reply)
        return 0;
    double scale = 1; // the board's scale before the history
    for (const ZDRWBHistoryReader::Step &step : ZDRWBHistoryReader::steps(QJsonValue(*reply))) {
        if (step.isReady) {
            if (const auto s = ZDRWBBoardRecord::scaleForCanvas(step.body, boardWidth, backingScale)) {
                if (!std::isfinite(*s) || *s <= 0)
                    std::abort();
                scale = *s;
            }
            continue;
        }
        const auto record = ZDRWBBoardRecord::fromElement(step.body, scale / double(backingScale),
                                                          ZDRWBBoardRecord::kReplayDefaultLineWidth);
        if (record && !isFinite(*record))
            std::abort();
    }
    return 0;
}
