/*
 * Checks how service status codes map to the texts shown to the pupil and to ZDRError values. A
 * table of every listed code drives a data-driven test that compares messageForStatus,
 * zdr_errorWithStatus and the error's user info against the expected text. A sweep over unlisted
 * codes and the qint64 extremes expects the undefined text, and a transport error is checked to
 * stay outside the API error domain.
 */
#include "base/net/ZDRError.h"

#include <QSet>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// One listed status, code and exact text; the text is a UTF-16 literal so the table can be
// constexpr, and it becomes a QString only when a data row is built.
struct Row
{
    qint64 code;
    const char16_t *message;
};

// Every status the service documents, with the text the pupil sees, character for character.
constexpr Row kRows[] = {
    {0, u"成功"},
    {1, u"需要登录"},
    {2, u"输入数据错误"},
    {3, u"网络请求出错"},
    {4, u"没有找到相关的数据，不存在"},
    {5, u"已经存在"},
    {6, u"余额或权限不足"},
    {7, u"不是免费视频"},
    {8, u"充值传进去的参数出错"},
    {9, u"验证码出错"},
    {10, u"发送短信验证码失败"},
    {11, u"重置密码出错"},
    {12, u"该用户已经被封禁"},
    {13, u"任务奖励已经过期，不能再被领取"},
    {14, u"任务奖励已经被领取过"},
    {15, u"积分不足"},
    {16, u"使用了Brimlet邀请码"},
    {17, u"输入了被屏蔽的敏感词，msg会返回被屏蔽的原因"},
    {18, u"帖子已经修改过，不能再次修改"},
    {19, u"帖子已经被解决，不能更新帖子"},
    {22, u"获取最近活动异常"},
    {23, u"音频上传失败"},
    {24, u"免费答疑次数超限"},
    {25, u"该年级不支持此功能"},
    {26, u"该学科不支持此功能"},
    {27, u"套餐剩余答题次数不足"},
    {28, u"优惠券已经被使用"},
    {29, u"拍搜返回的答案已经反馈过"},
    {30, u"该用户已经绑定手机号"},
    {31, u"该手机号已经有用户绑定"},
    {32, u"文章收藏已取消"},
    {33, u"你已经收藏过啦"},
    {34, u"文章不存在"},
    {100, u"预支付失败"},
    {201, u"跨设备导致答疑学生sip连接占线，不可发起辅导"},
    {202, u"答疑学生余额不足"},
    {203, u"答疑老师sip连接离线，不可发起辅导"},
    {204, u"答疑老师sip连接忙碌，不可发起辅导"},
    {205, u"学生有未扣费辅导记录"},
    {206, u"智能推荐老师没有找到合适的老师"},
    {207, u"辅导消费详情时辅导记录还没有结束"},
    {208, u"老师有未评价辅导记录，不可接受辅导"},
    {211, u"同一设备，上次辅导未退出导致答疑学生sip连接占线，不可发起辅导"},
    {212, u"用户满足首充优惠条件"},
    {213, u"需要用户确认"},
    {221, u"需要升级（使用一对一功能）"},
    {222, u"版本不兼容"},
    {300, u"提示用户激活套餐（现有所有学段套餐均已过期，含有未激活相应学段套餐）"},
    {301, u"提示用户激活套餐（相应学段套餐过期(含有其它学段未过期套餐)，含有未激活相应学段套餐）"},
    {302, u"提示学段不符，将进行扣费"},
    {303, u"提示套餐剩余时长不足1分钟，继续将进行扣费"},
    {304, u"提示套餐剩余时长不足10分钟且有待激活的同年级的套餐"},
    {305, u"提示套餐剩余时长不足10分钟，辅导过程中会自动断开"},
    {306, u"提示套餐时长不足1分钟且有待激活的套餐"},
    {401, u"课程已经结束，不可发起辅导"},
    {1000, u"加密模块使用：客户端请求不合法"},
    {2000, u"获取数据失败"},
};

// The text every code absent from kRows must yield, whether it is reached through apiError or
// through zdr_errorWithStatus.
const QString kUndefined = u"Zandoro网络错误未定义"_s;

} // namespace

class TestZDRError : public QObject
{
    Q_OBJECT
private slots:
    void statusTable_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("message");
        // Each row is named by its code, for example "201", so a failing row names the status it
        // checks; the codes in kRows are distinct, so the row names are too.
        for (const Row &r : kRows)
            QTest::newRow(QByteArray::number(r.code).constData()) << r.code << QString::fromUtf16(r.message);
    }
    void statusTable()
    {
        QFETCH(qint64, code);
        QFETCH(QString, message);
        QCOMPARE(ZDRError::messageForStatus(code), message);
        const std::optional<ZDRError> error = ZDRError::zdr_errorWithStatus(code);
        // Code 0 is the one status for which no error is built; its text was still compared above.
        if (code == 0) {
            QVERIFY(!error); // success is never an error
            return;
        }
        QVERIFY(error);
        QCOMPARE(error->domain, u"ZDRNetworkErrorDomain"_s);
        QVERIFY(error->isApiError());
        QCOMPARE(error->code, code);
        // The user info holds exactly one entry, the message under ZDRNetworkMessageKey, and
        // message() returns that same text.
        QCOMPARE(error->userInfo.size(), 1);
        QCOMPARE(error->userInfo.value(u"ZDRNetworkMessageKey"_s).toString(), message);
        QCOMPARE(error->message(), message);
    }

    void unlistedCodesAreUndefined()
    {
        QSet<qint64> listed;
        for (const Row &r : kRows)
            listed.insert(r.code);
        // Every unlisted code from -10 to 2100 is tried, which covers negatives and the gaps
        // between listed codes such as 20, 21 or 1001; the code itself is the failure message, so
        // the failing code is printed.
        for (qint64 code = -10; code <= 2100; ++code) {
            if (listed.contains(code))
                continue;
            const ZDRError e = ZDRError::apiError(code);
            QCOMPARE(e.code, code);
            QVERIFY2(e.message() == kUndefined, qPrintable(QString::number(code)));
        }
        // A large code and both qint64 extremes go through zdr_errorWithStatus, which must still
        // return an error and keep the code unchanged.
        for (qint64 code : {qint64(999999), std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()}) {
            const auto e = ZDRError::zdr_errorWithStatus(code);
            QVERIFY(e);
            QCOMPARE(e->code, code);
            QCOMPARE(e->message(), kUndefined);
        }
    }

    void transportFailuresAreNotApiErrors()
    {
        // A transport error keeps the text it was given, and isApiError is false for its domain,
        // so a connection failure is told apart from a status the service sent.
        const ZDRError e = ZDRError::transport(1, u"网络异常, 请检查网络"_s);
        QCOMPARE(e.domain, u"ZDRTransportErrorDomain"_s);
        QVERIFY(!e.isApiError());
        QCOMPARE(e.message(), u"网络异常, 请检查网络"_s);
    }
};

QTEST_APPLESS_MAIN(TestZDRError)
#include "tst_zdrerror.moc"
