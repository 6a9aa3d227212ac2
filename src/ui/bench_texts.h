#pragma once

#include "ui/language.h"

namespace ov {

// What the dialog adds around its template for a whole shift at the bench: the status bar's
// counters, rate and job, the context menus, the drop and job messages.
namespace bench {
inline constexpr Bilingual kVerified = {"Verified", "成功"};
inline constexpr Bilingual kFailed = {"Failed", "失败"};
inline constexpr Bilingual kLeft = {"left", "剩余"};
inline constexpr Bilingual kMeasuring = {"measuring...", "正在测速..."};
inline constexpr Bilingual kLastRun = {"Last run", "上次"};
inline constexpr Bilingual kSeconds = {"s", "秒"};
inline constexpr Bilingual kTitleVerified = {"VERIFIED", "下载成功"};
inline constexpr Bilingual kTitleFailed = {"FAILED", "下载失败"};
inline constexpr Bilingual kResetCounters = {"Reset the counters", "计数清零"};
inline constexpr Bilingual kSoundAtEnd = {"Sound at the end of a run", "下载结束时提示音"};
inline constexpr Bilingual kCopy = {"Copy", "复制"};
inline constexpr Bilingual kCopyAll = {"Copy all", "复制全部"};
inline constexpr Bilingual kSaveAs = {"Save as...", "另存为..."};
inline constexpr Bilingual kLogSaved = {"Log saved to", "日志已保存到"};
inline constexpr Bilingual kLogNotSaved = {"The log could not be saved to", "日志无法保存到"};
inline constexpr Bilingual kOlderLinesDropped = {
    "[older lines dropped: the view keeps the last %1 lines; download.log has them all]",
    "[较早的行已移除: 窗口只保留最后 %1 行; download.log 中有全部记录]"};
inline constexpr Bilingual kNoRecentFiles = {"(no recent files)", "(没有最近的文件)"};
inline constexpr Bilingual kLeaveJob = {"Leave the job", "退出作业"};
inline constexpr Bilingual kJob = {"Job", "作业"};
inline constexpr Bilingual kJobOpened = {"Job opened", "已打开作业"};
inline constexpr Bilingual kJobRefused = {"Job refused", "作业被拒绝"};
inline constexpr Bilingual kJobLeft = {"Job closed: the fields are the operator's again",
                                       "已退出作业: 字段恢复为操作员的设置"};
inline constexpr Bilingual kNoTrustedKeys = {
    "no trusted keys: name a folder of public keys as TrustFolder in [Factory] of OVLoader.ini",
    "没有受信任的公钥: 请在 OVLoader.ini 的 [Factory] 中用 TrustFolder 指定公钥文件夹"};
// The dialog has no ledger to take a chip's identity from.
inline constexpr Bilingual kJobHasIdentity = {
    "the job gives each chip an identity from a ledger's pools: run it on a station "
    "(ov58xx-gang --job)",
    "该作业从台账的号池为每个芯片分配身份信息: 请在工位上运行 (ov58xx-gang --job)"};
// Why a drop was refused.
inline constexpr Bilingual kDropOneFile = {"Drop refused: one file at a time",
                                           "拒绝拖放: 一次只能拖放一个文件"};
inline constexpr Bilingual kDropNotLocal = {"Drop refused: not a file on this computer",
                                            "拒绝拖放: 不是本机上的文件"};
inline constexpr Bilingual kDropNotAFile = {"Drop refused: not a regular file",
                                            "拒绝拖放: 不是普通文件"};
inline constexpr Bilingual kDropKeyElsewhere = {
    "Drop refused: a .pem key goes onto the private or public key field",
    "拒绝拖放: .pem 密钥请拖到私钥或公钥文件栏"};
inline constexpr Bilingual kDropUnknownKind = {
    "Drop refused: not a firmware file (.bin .hex .sig .sigx .sigx_1), a .pem key or a job "
    "(.ovjob)",
    "拒绝拖放: 不是固件文件 (.bin .hex .sig .sigx .sigx_1)、.pem 密钥或作业 (.ovjob)"};
inline constexpr Bilingual kDropWhileRunning = {"Drop refused: a download is running",
                                                "拒绝拖放: 正在下载"};
inline constexpr Bilingual kProgress = {"Progress", "进度"};
inline constexpr Bilingual kShiftCounters = {"Shift counters", "本班计数"};
inline constexpr Bilingual kRunPace = {"Download rate", "下载速度"};
inline constexpr Bilingual kJobFileFilter = {"Production job", "生产作业"};
}  // namespace bench

// The name a screen reader says for each numbered control of the dialog (its label's text,
// or what a "..." button opens); empty for a number that is no control.
const char* AccessibleName(int id, Language language);

}  // namespace ov
