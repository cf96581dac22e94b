// Every text the front ends show for a job, in one place.
#pragma once

namespace sortwell::text {

inline constexpr const char kStatusPrefix[] = "状态：";

// Status line.
inline constexpr const char kStatusReady[] = "初始化完成";
inline constexpr const char kStatusParsingFormat[] =
    "正在解析文件: ";  // followed by the display name
inline constexpr const char kStatusOrdering[] = "正在升序排序...";
inline constexpr const char kStatusAllExcludedAscending[] = "邮址全部被排除!";
inline constexpr const char kStatusAllExcluded[] = "邮址全部被排除!!";
inline constexpr const char kStatusWriting[] = "正在输出...";
inline constexpr const char kStatusDone[] = "完成!";
inline constexpr const char kStatusStopped[] = "已停止";

// Start button captions.
inline constexpr const char kCaptionStart[] = "执行输出";
inline constexpr const char kCaptionStop[] = "停止";

// Warning messages.
inline constexpr const char kNoInputFiles[] = "请添加文件!";
inline constexpr const char kIntervalEmpty[] = "间隔行数不能为空!";
inline constexpr const char kIntervalZero[] = "间隔行数不能为0!";
inline constexpr const char kIntervalNegative[] = "间隔行数不能为负数!";
inline constexpr const char kMaxLinesEmpty[] = "最大行数不能为空!";
inline constexpr const char kMaxLinesZero[] = "最大行数不能为0!";
inline constexpr const char kMaxLinesNegative[] = "最大行数不能为负数!";
inline constexpr const char kExclusionFileEmpty[] = "排除文件不能为空!";
// The command line's, for a value that is not a whole number (the window reads it as 0).
inline constexpr const char kIntervalNotANumber[] = "间隔行数不是数字!";
inline constexpr const char kMaxLinesNotANumber[] = "最大行数不是数字!";
inline constexpr const char kOpenExclusionFailed[] = "打开排除文件失败!";
inline constexpr const char kOpenInputFailed[] = "打开数据文件失败!";
inline constexpr const char kOpenOutputFailed[] = "打开文件失败!";
inline constexpr const char kWriteOutputFailed[] = "写入文件失败!";
inline constexpr const char kReadInputFailed[] = "读取数据文件失败!";
inline constexpr const char kOutOfMemory[] = "内存不足!";
inline constexpr const char kTempFileFailed[] = "临时文件读写失败!";
// A byte 0x1A ended an input before its end; the detail gives the line and the bytes left.
inline constexpr const char kInputCutShort[] = "数据文件在字节0x1A处提前结束!";
inline constexpr const char kCutLineFormat[] = "第%llu行，其后%llu字节未读取";
// Typed texts that the job's code page cannot hold; followed by the code page's name and "编码!".
inline constexpr const char kTestAddressNotConvertible[] = "测试邮址无法转换为";
inline constexpr const char kSuffixNotConvertible[] = "后缀文本无法转换为";
inline constexpr const char kNotConvertibleTail[] = "编码!";

// Success message box.
inline constexpr const char kOutputSucceeded[] = "输出成功";
inline constexpr const char kSuccessCaption[] = "提示";
// The success box's detail: the job's counts, one per line, each label followed by "：" and
// the number.
inline constexpr const char kCountLinesRead[] = "读取行数";
inline constexpr const char kCountRecordsKept[] = "保留邮址";
inline constexpr const char kCountDuplicatesRemoved[] = "删除重复";
inline constexpr const char kCountExcluded[] = "排除邮址";
inline constexpr const char kCountSuffixDropped[] = "删除后缀邮址";
inline constexpr const char kCountInvalid[] = "无效邮址";
inline constexpr const char kCountTestLines[] = "测试邮址行数";
inline constexpr const char kCountLinesWritten[] = "输出行数";
inline constexpr const char kCountFilesWritten[] = "输出文件数";

}  // namespace sortwell::text
