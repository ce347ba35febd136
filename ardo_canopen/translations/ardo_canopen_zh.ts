<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ConnectDialog</name>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="9"/>
        <source>联机设置</source>
        <translation>联机设置</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="22"/>
        <source>默认主站模式(此模式会默认配置从站pdo参数)</source>
        <translation>默认主站模式(此模式会默认配置从站pdo参数)</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="27"/>
        <source>自定义主站模式（此模式不会默认配置从站pdo通信，需手动配置）</source>
        <translation>自定义主站模式（此模式不会默认配置从站pdo通信，需手动配置）</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="32"/>
        <source>监听模式（此模式下不会配置从站的pdo）</source>
        <translation>监听模式（此模式下不会配置从站的pdo）</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="37"/>
        <source>是否默认加载从站字典参数</source>
        <translation>是否默认加载从站字典参数</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="44"/>
        <source>pdo采样周期(ms)</source>
        <translation>pdo采样周期(ms)</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="56"/>
        <source>时间触发</source>
        <translation>时间触发</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="61"/>
        <source>同步帧触发</source>
        <translation>同步帧触发</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="66"/>
        <source>曲线刷新周期(ms)</source>
        <translation>曲线刷新周期(ms)</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="77"/>
        <source>曲线保存时长(s)</source>
        <translation>曲线保存时长(s)</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="92"/>
        <source>设备类型:</source>
        <translation>设备类型:</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="100"/>
        <source>波特率:</source>
        <translation>波特率:</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="118"/>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="123"/>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.cpp" line="136"/>
        <location filename="../src/ui/connectdialog.cpp" line="150"/>
        <location filename="../src/ui/connectdialog.cpp" line="157"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.cpp" line="136"/>
        <source>CAN口打开失败!</source>
        <translation>CAN口打开失败!</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.cpp" line="157"/>
        <source>切换模式失败!</source>
        <translation>切换模式失败!</translation>
    </message>
</context>
<context>
    <name>DeviceStateForClose</name>
    <message>
        <location filename="../src/device/idevicestate.cpp" line="25"/>
        <source>脱机状态</source>
        <translation>脱机状态</translation>
    </message>
</context>
<context>
    <name>DeviceStateForConnected</name>
    <message>
        <location filename="../src/device/idevicestate.cpp" line="37"/>
        <source>联机状态</source>
        <translation>联机状态</translation>
    </message>
</context>
<context>
    <name>DeviceStateForOpen</name>
    <message>
        <location filename="../src/device/idevicestate.cpp" line="31"/>
        <source>待机状态</source>
        <translation>待机状态</translation>
    </message>
</context>
<context>
    <name>InfoWidget</name>
    <message>
        <location filename="../src/ui/infowidget.ui" line="23"/>
        <source>状态显示</source>
        <translation>状态显示</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../src/ui/mainwindow.ui" line="55"/>
        <source>波形展示</source>
        <translation>波形展示</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.ui" line="65"/>
        <source>基本参数</source>
        <translation>基本参数</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.ui" line="75"/>
        <source>全部参数</source>
        <translation>全部参数</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.ui" line="85"/>
        <source>自定义</source>
        <translation>自定义</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.ui" line="95"/>
        <source>数据收发</source>
        <translation>数据收发</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.ui" line="105"/>
        <source>固件升级</source>
        <translation>固件升级</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.ui" line="123"/>
        <source>一键设置零点</source>
        <translation>一键设置零点</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.cpp" line="98"/>
        <source>写入成功!</source>
        <translation>写入成功!</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.cpp" line="101"/>
        <location filename="../src/ui/mainwindow.cpp" line="104"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.cpp" line="104"/>
        <source>写入失败!</source>
        <translation>写入失败!</translation>
    </message>
</context>
<context>
    <name>MenuBar</name>
    <message>
        <location filename="../src/ui/menubar.ui" line="24"/>
        <source>打开设备</source>
        <translation>打开设备</translation>
    </message>
    <message>
        <location filename="../src/ui/menubar.ui" line="34"/>
        <source>关闭设备</source>
        <translation>关闭设备</translation>
    </message>
    <message>
        <location filename="../src/ui/menubar.ui" line="44"/>
        <source>扫描</source>
        <translation>扫描</translation>
    </message>
    <message>
        <location filename="../src/ui/menubar.ui" line="64"/>
        <source>开启抱闸</source>
        <translation>开启抱闸</translation>
    </message>
    <message>
        <location filename="../src/ui/menubar.ui" line="75"/>
        <source>关闭抱闸</source>
        <translation>关闭抱闸</translation>
    </message>
    <message>
        <location filename="../src/ui/menubar.cpp" line="63"/>
        <source>电机ID:%1</source>
        <translation>电机ID:%1</translation>
    </message>
    <message>
        <location filename="../src/ui/menubar.cpp" line="79"/>
        <source>正在扫描电机。。。</source>
        <translation>正在扫描电机。。。</translation>
    </message>
</context>
<context>
    <name>ModelForMotorInfo</name>
    <message>
        <location filename="../src/ui/modelformotorinfo.cpp" line="14"/>
        <source>节点ID</source>
        <translation>节点ID</translation>
    </message>
    <message>
        <location filename="../src/ui/modelformotorinfo.cpp" line="14"/>
        <source>厂家ID</source>
        <translation>厂家ID</translation>
    </message>
    <message>
        <location filename="../src/ui/modelformotorinfo.cpp" line="14"/>
        <source>设备名称</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <location filename="../src/ui/modelformotorinfo.cpp" line="14"/>
        <source>产品号</source>
        <translation>产品号</translation>
    </message>
    <message>
        <location filename="../src/ui/modelformotorinfo.cpp" line="15"/>
        <source>固件版本</source>
        <translation>固件版本</translation>
    </message>
    <message>
        <location filename="../src/ui/modelformotorinfo.cpp" line="15"/>
        <source>序列号</source>
        <translation>序列号</translation>
    </message>
    <message>
        <location filename="../src/ui/modelformotorinfo.cpp" line="15"/>
        <source>减速比</source>
        <translation>减速比</translation>
    </message>
</context>
<context>
    <name>Motor</name>
    <message>
        <location filename="../src/motor/motor.cpp" line="47"/>
        <source>读取厂家id失败</source>
        <translation>读取厂家id失败</translation>
    </message>
    <message>
        <location filename="../src/motor/motor.cpp" line="51"/>
        <source>读取设备名称失败</source>
        <translation>读取设备名称失败</translation>
    </message>
    <message>
        <location filename="../src/motor/motor.cpp" line="55"/>
        <source>读取产品号失败</source>
        <translation>读取产品号失败</translation>
    </message>
    <message>
        <location filename="../src/motor/motor.cpp" line="62"/>
        <source>读取序列号失败</source>
        <translation>读取序列号失败</translation>
    </message>
    <message>
        <location filename="../src/motor/motor.cpp" line="66"/>
        <source>读取减速比失败</source>
        <translation>读取减速比失败</translation>
    </message>
</context>
<context>
    <name>ShowItemForErr</name>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="17"/>
        <source>[过压保护]</source>
        <translation>[过压保护]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="17"/>
        <source>[欠压保护]</source>
        <translation>[欠压保护]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="17"/>
        <source>[过载保护]</source>
        <translation>[过载保护]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="18"/>
        <source>[温度过高]</source>
        <translation>[温度过高]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="18"/>
        <source>[电机堵转]</source>
        <translation>[电机堵转]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="18"/>
        <source>[电机超速]</source>
        <translation>[电机超速]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="19"/>
        <source>[心跳掉线]</source>
        <translation>[心跳掉线]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="19"/>
        <source>[速度误差过大]</source>
        <translation>[速度误差过大]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="19"/>
        <source>[位置误差过大]</source>
        <translation>[位置误差过大]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="25"/>
        <source>[错误码]:0x</source>
        <translation>[错误码]:0x</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="27"/>
        <source>[未知错误]</source>
        <translation>[未知错误]</translation>
    </message>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="45"/>
        <source>[错误码]:----</source>
        <translation>[错误码]:----</translation>
    </message>
</context>
<context>
    <name>WorkingModeForCustom</name>
    <message>
        <location filename="../src/workingmode/workingmodes.cpp" line="73"/>
        <source>自定义主站模式</source>
        <translation>自定义主站模式</translation>
    </message>
</context>
<context>
    <name>WorkingModeForListen</name>
    <message>
        <location filename="../src/workingmode/workingmodes.cpp" line="104"/>
        <source>监听模式</source>
        <translation>监听模式</translation>
    </message>
</context>
<context>
    <name>WorkingModeForMit</name>
    <message>
        <location filename="../src/workingmode/workingmodes.cpp" line="128"/>
        <source>主站模式(Mit)</source>
        <translation>主站模式(Mit)</translation>
    </message>
</context>
<context>
    <name>WorkingModeManager</name>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="79"/>
        <source>电机温度</source>
        <translation>电机温度</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="79"/>
        <source>编码器一</source>
        <translation>编码器一</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="80"/>
        <source>编码器二</source>
        <translation>编码器二</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="80"/>
        <source>MIT实际位置</source>
        <translation>MIT实际位置</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="81"/>
        <source>MIT实际速度</source>
        <translation>MIT实际速度</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="81"/>
        <source>MIT实际力矩</source>
        <translation>MIT实际力矩</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="82"/>
        <source>MIT目标位置</source>
        <translation>MIT目标位置</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="82"/>
        <source>MIT目标速度</source>
        <translation>MIT目标速度</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="83"/>
        <source>MIT目标力矩</source>
        <translation>MIT目标力矩</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="83"/>
        <source>错误码</source>
        <translation>错误码</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="84"/>
        <source>状态字</source>
        <translation>状态字</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="84"/>
        <source>期望位置</source>
        <translation>期望位置</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="85"/>
        <source>实际位置</source>
        <translation>实际位置</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="85"/>
        <source>实际速度</source>
        <translation>实际速度</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="86"/>
        <source>目标扭矩</source>
        <translation>目标扭矩</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="86"/>
        <source>实际扭矩</source>
        <translation>实际扭矩</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="87"/>
        <source>电压</source>
        <translation>电压</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="87"/>
        <source>目标位置</source>
        <translation>目标位置</translation>
    </message>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="88"/>
        <source>目标速度</source>
        <translation>目标速度</translation>
    </message>
</context>
<context>
    <name>WorkingModeforMaster</name>
    <message>
        <location filename="../src/workingmode/workingmodes.cpp" line="31"/>
        <source>主站模式</source>
        <translation>主站模式</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../src/main.cpp" line="50"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location filename="../src/main.cpp" line="51"/>
        <source>初始化失败!请重新启动应用程序!</source>
        <translation>初始化失败!请重新启动应用程序!</translation>
    </message>
</context>
</TS>
