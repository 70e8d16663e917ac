// The service's practice replies are outside input: any JSON must read into records (and the
// records must write and read back) without a fault.
#include "practice/ZDRReportPracticeCommonViewModel.h"
#include "practice/ZDRReportPracticeModel.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!doc.isObject())
        return 0;
    const ZDRReportPracticeModel practice = ZDRReportPracticeModel::fromJson(doc.object());
    ZDRReportPracticeCommonViewModel vm;
    vm.setDatas(practice.items());
    for (const auto &item : practice.items()) {
        (void)ZDRReportPracticeItemModel::fromJson(item.toJson());
        vm.userAnswers().insert(QString::number(item.questionId()), item.submit_answer());
    }
    (void)vm.rightCount();
    (void)vm.wrongCount();
    (void)vm.submissionParameters();
    return 0;
}
