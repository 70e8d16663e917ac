/*
 * Builds and reads ZDRError values. A fixed table maps the service's status codes to messages. API
 * errors carry the service domain and the table's message, while transport errors carry a message
 * given by the caller in the transport domain. isServiceFailure picks out the transport codes
 * meaning the service answered, but not usably.
 */
#include "base/net/ZDRError.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// The service's status codes and the message shown for each; built once, never changed.
const QHash<qint64, QString> &statusTable()
{
    // A function-local static, so the table is built once on first use and then shared. Codes
    // missing here, such as 20, 21 or 210, fall back to the default text in messageForStatus.
    static const QHash<qint64, QString> table = {
        {0, u"成功"_s},
        {1, u"需要登录"_s},
        {2, u"输入数据错误"_s},
        {3, u"网络请求出错"_s},
        {4, u"没有找到相关的数据，不存在"_s},
        {5, u"已经存在"_s},
        {6, u"余额或权限不足"_s},
        {7, u"不是免费视频"_s},
        {8, u"充值传进去的参数出错"_s},
        {9, u"验证码出错"_s},
        {10, u"发送短信验证码失败"_s},
        {11, u"重置密码出错"_s},
        {12, u"该用户已经被封禁"_s},
        {13, u"任务奖励已经过期，不能再被领取"_s},
        {14, u"任务奖励已经被领取过"_s},
        {15, u"积分不足"_s},
        {16, u"使用了Brimlet邀请码"_s},
        {17, u"输入了被屏蔽的敏感词，msg会返回被屏蔽的原因"_s},
        {18, u"帖子已经修改过，不能再次修改"_s},
        {19, u"帖子已经被解决，不能更新帖子"_s},
        {22, u"获取最近活动异常"_s},
        {23, u"音频上传失败"_s},
        {24, u"免费答疑次数超限"_s},
        {25, u"该年级不支持此功能"_s},
        {26, u"该学科不支持此功能"_s},
        {27, u"套餐剩余答题次数不足"_s},
        {28, u"优惠券已经被使用"_s},
        {29, u"拍搜返回的答案已经反馈过"_s},
        {30, u"该用户已经绑定手机号"_s},
        {31, u"该手机号已经有用户绑定"_s},
        {32, u"文章收藏已取消"_s},
        {33, u"你已经收藏过啦"_s},
        {34, u"文章不存在"_s},
        {100, u"预支付失败"_s},
        {201, u"跨设备导致答疑学生sip连接占线，不可发起辅导"_s},
        {202, u"答疑学生余额不足"_s},
        {203, u"答疑老师sip连接离线，不可发起辅导"_s},
        {204, u"答疑老师sip连接忙碌，不可发起辅导"_s},
        {205, u"学生有未扣费辅导记录"_s},
        {206, u"智能推荐老师没有找到合适的老师"_s},
        {207, u"辅导消费详情时辅导记录还没有结束"_s},
        {208, u"老师有未评价辅导记录，不可接受辅导"_s},
        {211, u"同一设备，上次辅导未退出导致答疑学生sip连接占线，不可发起辅导"_s},
        {212, u"用户满足首充优惠条件"_s},
        {213, u"需要用户确认"_s},
        {221, u"需要升级（使用一对一功能）"_s},
        {222, u"版本不兼容"_s},
        {300, u"提示用户激活套餐（现有所有学段套餐均已过期，含有未激活相应学段套餐）"_s},
        {301, u"提示用户激活套餐（相应学段套餐过期(含有其它学段未过期套餐)，含有未激活相应学段套餐）"_s},
        {302, u"提示学段不符，将进行扣费"_s},
        {303, u"提示套餐剩余时长不足1分钟，继续将进行扣费"_s},
        {304, u"提示套餐剩余时长不足10分钟且有待激活的同年级的套餐"_s},
        {305, u"提示套餐剩余时长不足10分钟，辅导过程中会自动断开"_s},
        {306, u"提示套餐时长不足1分钟且有待激活的套餐"_s},
        {401, u"课程已经结束，不可发起辅导"_s},
        {1000, u"加密模块使用：客户端请求不合法"_s},
        {2000, u"获取数据失败"_s},
    };
    return table;
}

} // namespace

QString ZDRError::message() const
{
    // An absent key gives an invalid QVariant, so an error with no message yields an empty string.
    return userInfo.value(QLatin1String(kZDRNetworkMessageKey)).toString();
}

bool ZDRError::isApiError() const
{
    return domain == QLatin1String(kZDRNetworkErrorDomain);
}

bool ZDRError::isServiceFailure() const
{
    // The service-failure codes count only in the transport domain, so an API error with code 1001
    // is not a service failure.
    if (domain != QLatin1String(kZDRTransportErrorDomain))
        return false;
    switch (code) {
    case kZDRTransportHTTPStatus:
    case kZDRTransportContentType:
    case kZDRTransportBadJSON:
    case kZDRTransportEmptyReply:
    case kZDRTransportTooLarge:
    case kZDRTransportBadEnvelope:
        return true;
    // Refused, file and time-out errors land here, as do the QNetworkReply codes below 1000. They
    // mean no usable answer came or nothing was sent.
    default:
        return false;
    }
}

QString ZDRError::messageForStatus(qint64 status)
{
    // QHash::value gives an empty QString for a missing key, and an empty text is treated as
    // missing, so status 20 gets the fallback.
    const QString text = statusTable().value(status);
    return text.isEmpty() ? u"Zandoro网络错误未定义"_s : text;
}

std::optional<ZDRError> ZDRError::zdr_errorWithStatus(qint64 status)
{
    // 0 is the service's success status and the only one that yields no error.
    if (status == 0)
        return std::nullopt;
    return apiError(status);
}

ZDRError ZDRError::apiError(qint64 status)
{
    ZDRError e;
    e.domain = QLatin1String(kZDRNetworkErrorDomain);
    e.code = status;
    // The message is looked up once and stored, so message() later reads only userInfo.
    e.userInfo.insert(QLatin1String(kZDRNetworkMessageKey), messageForStatus(status));
    return e;
}

ZDRError ZDRError::transport(qint64 code, const QString &message)
{
    ZDRError e;
    e.domain = QLatin1String(kZDRTransportErrorDomain);
    e.code = code;
    e.userInfo.insert(QLatin1String(kZDRNetworkMessageKey), message);
    return e;
}
