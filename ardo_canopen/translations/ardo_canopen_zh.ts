<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AllParasWidget</name>
    <message>
        <location filename="../src/ui/params/allparaswidget.ui" line="+12"/>
        <source>全部参数</source>
        <translation>全部参数</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>刷新读取控制器参数</source>
        <translation>刷新读取控制器参数</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>写入电机</source>
        <translation>写入电机</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>保存至EEROM</source>
        <translation>保存至EEROM</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>16进制</source>
        <translation>16进制</translation>
    </message>
    <message>
        <location filename="../src/ui/params/allparaswidget.cpp" line="+8"/>
        <source>添加到自定义参数列表</source>
        <translation>添加到自定义参数列表</translation>
    </message>
</context>
<context>
    <name>BasicParasWidget</name>
    <message>
        <location filename="../src/ui/params/basicparaswidget.ui" line="+12"/>
        <source>参数设置</source>
        <translation>参数设置</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>刷新读取控制器参数</source>
        <translation>刷新读取控制器参数</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>写入电机</source>
        <translation>写入电机</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>保存至EEROM</source>
        <translation>保存至EEROM</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>16进制</source>
        <translation>16进制</translation>
    </message>
    <message>
        <location filename="../src/ui/params/basicparaswidget.cpp" line="+14"/>
        <source>添加到自定义参数列表</source>
        <translation>添加到自定义参数列表</translation>
    </message>
</context>
<context>
    <name>ConnectDialog</name>
    <message>
        <location filename="../src/ui/connectdialog.ui" line="+9"/>
        <source>联机设置</source>
        <translation>联机设置</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>默认主站模式(此模式会默认配置从站pdo参数)</source>
        <translation>默认主站模式(此模式会默认配置从站pdo参数)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>自定义主站模式（此模式不会默认配置从站pdo通信，需手动配置）</source>
        <translation>自定义主站模式（此模式不会默认配置从站pdo通信，需手动配置）</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>监听模式（此模式下不会配置从站的pdo）</source>
        <translation>监听模式（此模式下不会配置从站的pdo）</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>是否默认加载从站字典参数</source>
        <translation>是否默认加载从站字典参数</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>pdo采样周期(ms)</source>
        <translation>pdo采样周期(ms)</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>时间触发</source>
        <translation>时间触发</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>同步帧触发</source>
        <translation>同步帧触发</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>曲线刷新周期(ms)</source>
        <translation>曲线刷新周期(ms)</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>曲线保存时长(s)</source>
        <translation>曲线保存时长(s)</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>设备类型:</source>
        <translation>设备类型:</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>波特率:</source>
        <translation>波特率:</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../src/ui/connectdialog.cpp" line="+137"/>
        <location line="+14"/>
        <location line="+7"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="-21"/>
        <source>CAN口打开失败!</source>
        <translation>CAN口打开失败!</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>切换模式失败!</source>
        <translation>切换模式失败!</translation>
    </message>
</context>
<context>
    <name>ControlWidget</name>
    <message>
        <location filename="../src/ui/ctl/controlwidget.ui" line="+6"/>
        <source>#ControlWidget { color: rgb(96,205,255); border: 2px solid rgb(50,65,75); }
QPushButton { background-color: rgb(80,95,105); color: white; border-radius: 5px; padding: 4px; }
QPushButton:disabled { color: gray; }
#cbxMode { background-color: rgb(25,35,45); color: white; }</source>
        <translation>#ControlWidget { color: rgb(96,205,255); border: 2px solid rgb(50,65,75); }
QPushButton { background-color: rgb(80,95,105); color: white; border-radius: 5px; padding: 4px; }
QPushButton:disabled { color: gray; }
#cbxMode { background-color: rgb(25,35,45); color: white; }</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>color: white; background-color: rgb(50,65,75);</source>
        <translation>color: white; background-color: rgb(50,65,75);</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>基本模式</source>
        <translation>基本模式</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>当前模式：</source>
        <translation>当前模式：</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>QLineEdit { background-color: rgb(25,35,45); color: white; }
QLineEdit:disabled { background-color: rgb(15,20,25); color: gray; }</source>
        <translation>QLineEdit { background-color: rgb(25,35,45); color: white; }
QLineEdit:disabled { background-color: rgb(15,20,25); color: gray; }</translation>
    </message>
    <message>
        <location line="+7"/>
        <location filename="../src/ui/ctl/controlwidget.cpp" line="+124"/>
        <source>开始</source>
        <translation>开始</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>更新</source>
        <translation>更新</translation>
    </message>
    <message>
        <location filename="../src/ui/ctl/controlwidget.cpp" line="-80"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>切换模式失败!</source>
        <translation>切换模式失败!</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>驱动器未确认停止命令，电机可能仍在运行!</source>
        <translation>驱动器未确认停止命令，电机可能仍在运行!</translation>
    </message>
    <message>
        <location line="+14"/>
        <location line="+19"/>
        <source>执行失败!</source>
        <translation>执行失败!</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>停止</source>
        <translation>停止</translation>
    </message>
</context>
<context>
    <name>ControlWordWidget</name>
    <message>
        <location filename="../src/ui/ctl/controlwordwidget.ui" line="+6"/>
        <source>#ControlWordWidget { border: 2px solid rgb(50,65,75); }
QWidget { color: white; font-size: 13px; }
QPushButton:pressed, QPushButton:focus { background-color: rgb(50,65,75); }</source>
        <translation>#ControlWordWidget { border: 2px solid rgb(50,65,75); }
QWidget { color: white; font-size: 13px; }
QPushButton:pressed, QPushButton:focus { background-color: rgb(50,65,75); }</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>color: white; background-color: rgb(50,65,75);</source>
        <translation>color: white; background-color: rgb(50,65,75);</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>控制字</source>
        <translation>控制字</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>ShutDown</source>
        <translation>ShutDown</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>SwitchOn</source>
        <translation>SwitchOn</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>EnableOperation</source>
        <translation>EnableOperation</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>QuickStop</source>
        <translation>QuickStop</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>DisableVoltage</source>
        <translation>DisableVoltage</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Halt</source>
        <translation>Halt</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>FaultReset</source>
        <translation>FaultReset</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>status word(0x6041):</source>
        <translation>status word(0x6041):</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>----</source>
        <translation>----</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>ready to switch on</source>
        <translation>ready to switch on</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>switched on</source>
        <translation>switched on</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>operation enabled</source>
        <translation>operation enabled</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>fault</source>
        <translation>fault</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>voltage enabled</source>
        <translation>voltage enabled</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>quick stop</source>
        <translation>quick stop</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>switch on disabled</source>
        <translation>switch on disabled</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>warning</source>
        <translation>warning</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>manufacturer-specific</source>
        <translation>manufacturer-specific</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>remote</source>
        <translation>remote</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>target reached</source>
        <translation>target reached</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>internal limit active</source>
        <translation>internal limit active</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>operation mode specific(1)</source>
        <translation>operation mode specific(1)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>operation mode specific(2)</source>
        <translation>operation mode specific(2)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>manufacturer-specific(1)</source>
        <translation>manufacturer-specific(1)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>manufacturer-specific(2)</source>
        <translation>manufacturer-specific(2)</translation>
    </message>
    <message>
        <location filename="../src/ui/ctl/controlwordwidget.cpp" line="+35"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>CtlCSFWidget</name>
    <message>
        <location filename="../src/ui/ctl/ctlcsfwidget.ui" line="+7"/>
        <source>目标力矩</source>
        <translation>目标力矩</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>‰</source>
        <translation>‰</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>插补时间段值</source>
        <translation>插补时间段值</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>力矩斜率</source>
        <translation>力矩斜率</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>‰/s</source>
        <translation>‰/s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>同步</source>
        <translation>同步</translation>
    </message>
</context>
<context>
    <name>CtlCSPWidget</name>
    <message>
        <location filename="../src/ui/ctl/ctlcspwidget.ui" line="+7"/>
        <source>梯形规划</source>
        <translation>梯形规划</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>正弦规划</source>
        <translation>正弦规划</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>目标位置</source>
        <translation>目标位置</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>频率</source>
        <translation>频率</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>hz</source>
        <translation>hz</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>插补时间段值</source>
        <translation>插补时间段值</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>幅值</source>
        <translation>幅值</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>速度</source>
        <translation>速度</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>加速度</source>
        <translation>加速度</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>减速度</source>
        <translation>减速度</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>同步</source>
        <translation>同步</translation>
    </message>
</context>
<context>
    <name>CtlCSTWidget</name>
    <message>
        <location filename="../src/ui/ctl/ctlcstwidget.ui" line="+7"/>
        <source>目标力矩</source>
        <translation>目标力矩</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>‰</source>
        <translation>‰</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>插补时间段值</source>
        <translation>插补时间段值</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>力矩斜率</source>
        <translation>力矩斜率</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>‰/s</source>
        <translation>‰/s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>同步</source>
        <translation>同步</translation>
    </message>
</context>
<context>
    <name>CtlCSVWidget</name>
    <message>
        <location filename="../src/ui/ctl/ctlcsvwidget.ui" line="+7"/>
        <source>目标速度</source>
        <translation>目标速度</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>插补时间段值</source>
        <translation>插补时间段值</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>加速度</source>
        <translation>加速度</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>减速度</source>
        <translation>减速度</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>同步</source>
        <translation>同步</translation>
    </message>
</context>
<context>
    <name>CtlMITWidget</name>
    <message>
        <location filename="../src/ui/ctl/ctlmitwidget.ui" line="+7"/>
        <source>单点规划</source>
        <translation>单点规划</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>梯形规划</source>
        <translation>梯形规划</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>正弦规划</source>
        <translation>正弦规划</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>扩展协议</source>
        <translation>扩展协议</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>往复运动
等待时间</source>
        <translation>往复运动
等待时间</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>s</source>
        <translation>s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>插补时间段值</source>
        <translation>插补时间段值</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>目标位置</source>
        <translation>目标位置</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+28"/>
        <source>rad</source>
        <translation>rad</translation>
    </message>
    <message>
        <location line="-27"/>
        <source>速度</source>
        <translation>速度</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>rad/s</source>
        <translation>rad/s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>加速度</source>
        <translation>加速度</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+4"/>
        <source>rad/s²</source>
        <translation>rad/s²</translation>
    </message>
    <message>
        <location line="-3"/>
        <source>减速度</source>
        <translation>减速度</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>前馈力矩</source>
        <translation>前馈力矩</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>nm</source>
        <translation>nm</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Kp</source>
        <translation>Kp</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Kd</source>
        <translation>Kd</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>频率</source>
        <translation>频率</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>hz</source>
        <translation>hz</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>幅值</source>
        <translation>幅值</translation>
    </message>
    <message>
        <location filename="../src/ui/ctl/ctlpages.cpp" line="+384"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>切换模式失败!</source>
        <translation>切换模式失败!</translation>
    </message>
</context>
<context>
    <name>CtlPPWidget</name>
    <message>
        <location filename="../src/ui/ctl/ctlppwidget.ui" line="+7"/>
        <source>往复运动</source>
        <translation>往复运动</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>相对位置</source>
        <translation>相对位置</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>立即更新</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>目标位置：</source>
        <translation>目标位置：</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>加速度：</source>
        <translation>加速度：</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>减速度：</source>
        <translation>减速度：</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>速度：</source>
        <translation>速度：</translation>
    </message>
</context>
<context>
    <name>CtlPTWidget</name>
    <message>
        <location filename="../src/ui/ctl/ctlptwidget.ui" line="+7"/>
        <source>目标力矩：</source>
        <translation>目标力矩：</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>‰</source>
        <translation>‰</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>力矩斜率：</source>
        <translation>力矩斜率：</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>‰/s</source>
        <translation>‰/s</translation>
    </message>
</context>
<context>
    <name>CtlPVWidget</name>
    <message>
        <location filename="../src/ui/ctl/ctlpvwidget.ui" line="+7"/>
        <source>目标速度：</source>
        <translation>目标速度：</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>加速度：</source>
        <translation>加速度：</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>减速度：</source>
        <translation>减速度：</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>往复运动
等待时间</source>
        <translation>往复运动
等待时间</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>s</source>
        <translation>s</translation>
    </message>
</context>
<context>
    <name>CustomParasWidget</name>
    <message>
        <location filename="../src/ui/params/customparaswidget.ui" line="+12"/>
        <source>自定义</source>
        <translation>自定义</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>刷新读取控制器参数</source>
        <translation>刷新读取控制器参数</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>写入电机</source>
        <translation>写入电机</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>保存至EEROM</source>
        <translation>保存至EEROM</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>填入默认参数1</source>
        <translation>填入默认参数1</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>填入默认参数2</source>
        <translation>填入默认参数2</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>导入</source>
        <translation>导入</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>导出</source>
        <translation>导出</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>16进制</source>
        <translation>16进制</translation>
    </message>
    <message>
        <location filename="../src/ui/params/customparaswidget.cpp" line="+14"/>
        <source>移除</source>
        <translation>移除</translation>
    </message>
</context>
<context>
    <name>DBSavePlot</name>
    <message>
        <location filename="../src/curve/icurverecord.cpp" line="+188"/>
        <source>创建数据库目录失败!,已停止采集</source>
        <translation>创建数据库目录失败!,已停止采集</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>打开数据库文件失败!,已停止采集</source>
        <translation>打开数据库文件失败!,已停止采集</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>创建数据库表格失败!,已停止采集</source>
        <translation>创建数据库表格失败!,已停止采集</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>写入数据库失败!,已停止采集</source>
        <translation>写入数据库失败!,已停止采集</translation>
    </message>
</context>
<context>
    <name>DebugWidget</name>
    <message>
        <location filename="../src/ui/debug/debugwidget.ui" line="+14"/>
        <source>日志</source>
        <translation>日志</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+80"/>
        <location filename="../src/ui/debug/debugwidget.cpp" line="+283"/>
        <source>导出</source>
        <translation>导出</translation>
    </message>
    <message>
        <location line="-79"/>
        <source>清除日志</source>
        <translation>清除日志</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>实时刷新</source>
        <translation>实时刷新</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>显示PDO</source>
        <translation>显示PDO</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>滚动到底</source>
        <translation>滚动到底</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>清除错误</source>
        <translation>清除错误</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>错误</source>
        <translation>错误</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>读写SDO</source>
        <translation>读写SDO</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>读/写SDO</source>
        <translation>读/写SDO</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>数据类型</source>
        <translation>数据类型</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>索引(Hex)</source>
        <translation>索引(Hex)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>子索引(Hex)</source>
        <translation>子索引(Hex)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>写入值</source>
        <translation>写入值</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Hex</source>
        <translation>Hex</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>备注</source>
        <translation>备注</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>立即发送</source>
        <translation>立即发送</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>添加到列表</source>
        <translation>添加到列表</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>更新列表项</source>
        <translation>更新列表项</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>SDO调试</source>
        <translation>SDO调试</translation>
    </message>
    <message>
        <location line="+5"/>
        <location filename="../src/ui/debug/debugwidget.cpp" line="-14"/>
        <source>导入</source>
        <translation>导入</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>删除</source>
        <translation>删除</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>上移</source>
        <translation>上移</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>下移</source>
        <translation>下移</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>全部发送</source>
        <translation>全部发送</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>参数恢复出厂设置</source>
        <translation>参数恢复出厂设置</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>保存参数</source>
        <translation>保存参数</translation>
    </message>
    <message>
        <location filename="../src/ui/debug/debugwidget.cpp" line="-189"/>
        <location line="+19"/>
        <source>Read</source>
        <translation>Read</translation>
    </message>
    <message>
        <location line="-18"/>
        <location line="+19"/>
        <source>Write</source>
        <translation>Write</translation>
    </message>
    <message>
        <location line="+109"/>
        <source>[读写模式无效!]</source>
        <translation>[读写模式无效!]</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[数据类型无效!]</source>
        <translation>[数据类型无效!]</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[写入值无效!]</source>
        <translation>[写入值无效!]</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[索引无效!]</source>
        <translation>[索引无效!]</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[写入失败!]</source>
        <translation>[写入失败!]</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[读取失败!]</source>
        <translation>[读取失败!]</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>[写入成功!]</source>
        <translation>[写入成功!]</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>[读取成功!]</source>
        <translation>[读取成功!]</translation>
    </message>
    <message>
        <location line="+36"/>
        <source>读写模式无效!</source>
        <translation>读写模式无效!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>数据类型无效!</source>
        <translation>数据类型无效!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>索引无效!</source>
        <translation>索引无效!</translation>
    </message>
    <message>
        <location line="-11"/>
        <location line="+15"/>
        <location line="+11"/>
        <location line="+13"/>
        <location line="+23"/>
        <location line="+3"/>
        <location line="+5"/>
        <location line="+8"/>
        <location line="+3"/>
        <location line="+6"/>
        <location line="+2"/>
        <location line="+5"/>
        <location line="+5"/>
        <location line="+10"/>
        <location line="+2"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="-90"/>
        <location line="+14"/>
        <source>ini File(*.ini)</source>
        <translation>ini File(*.ini)</translation>
    </message>
    <message>
        <location line="-8"/>
        <source>命令文件声明%1条命令，文件中缺少%2条，已导入%3条。</source>
        <translation>命令文件声明%1条命令，文件中缺少%2条，已导入%3条。</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>文件保存失败：%1</source>
        <translation>文件保存失败：%1</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>是否全部发送?</source>
        <translation>是否全部发送?</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>以下命令无效，未发送：</source>
        <translation>以下命令无效，未发送：</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>是否确定恢复出厂设置?恢复出厂设置后,电机会自动重启!</source>
        <translation>是否确定恢复出厂设置?恢复出厂设置后,电机会自动重启!</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>恢复出厂设置成功，电机将自动重启!</source>
        <translation>恢复出厂设置成功，电机将自动重启!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>恢复出厂设置失败!</source>
        <translation>恢复出厂设置失败!</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>请等待保存完成，保存过程中不要断电！！！</source>
        <translation>请等待保存完成，保存过程中不要断电！！！</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>保存成功!</source>
        <translation>保存成功!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>保存数据失败!请重试!</source>
        <translation>保存数据失败!请重试!</translation>
    </message>
</context>
<context>
    <name>DeviceStateForClose</name>
    <message>
        <location filename="../src/device/idevicestate.cpp" line="+25"/>
        <source>脱机状态</source>
        <translation>脱机状态</translation>
    </message>
</context>
<context>
    <name>DeviceStateForConnected</name>
    <message>
        <location line="+12"/>
        <source>联机状态</source>
        <translation>联机状态</translation>
    </message>
</context>
<context>
    <name>DeviceStateForOpen</name>
    <message>
        <location line="-6"/>
        <source>待机状态</source>
        <translation>待机状态</translation>
    </message>
</context>
<context>
    <name>ICustomPlot</name>
    <message>
        <location filename="../src/ui/plot/icustomplot.cpp" line="+35"/>
        <source>时间(s)</source>
        <translation>时间(s)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>测量值</source>
        <translation>测量值</translation>
    </message>
    <message>
        <location line="+60"/>
        <source>曲线%1</source>
        <translation>曲线%1</translation>
    </message>
    <message>
        <location line="+57"/>
        <source>Statistics between X1 (%1) and X2 (%2):</source>
        <translation>Statistics between X1 (%1) and X2 (%2):</translation>
    </message>
</context>
<context>
    <name>IModelForDebug</name>
    <message>
        <location filename="../src/ui/debug/modelfordebug.cpp" line="+149"/>
        <source>保存表格</source>
        <translation>保存表格</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>csv File(*.csv)</source>
        <translation>csv File(*.csv)</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>文件保存失败：%1</source>
        <translation>文件保存失败：%1</translation>
    </message>
</context>
<context>
    <name>IParamsModel</name>
    <message>
        <location filename="../src/ui/params/paramsmodel.cpp" line="+158"/>
        <source>参数索引</source>
        <translation>参数索引</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>参数子索引</source>
        <translation>参数子索引</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>参数名称</source>
        <translation>参数名称</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>当前值</source>
        <translation>当前值</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>修改值</source>
        <translation>修改值</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>参数描述</source>
        <translation>参数描述</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>默认参数1</source>
        <translation>默认参数1</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>默认参数2</source>
        <translation>默认参数2</translation>
    </message>
</context>
<context>
    <name>InfoWidget</name>
    <message>
        <location filename="../src/ui/infowidget.ui" line="+23"/>
        <source>状态显示</source>
        <translation>状态显示</translation>
    </message>
</context>
<context>
    <name>LoopWayOnce</name>
    <message>
        <location filename="../src/ctlmode/src/loopway/iloopway.cpp" line="+41"/>
        <source>使能失败</source>
        <translation>使能失败</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>获取位置失败!</source>
        <translation>获取位置失败!</translation>
    </message>
</context>
<context>
    <name>LoopWayReciprocating</name>
    <message>
        <location line="+30"/>
        <location line="+71"/>
        <source>规划执行失败!</source>
        <translation>规划执行失败!</translation>
    </message>
    <message>
        <location line="-64"/>
        <location line="+46"/>
        <source>使能失败!</source>
        <translation>使能失败!</translation>
    </message>
    <message>
        <location line="+4"/>
        <location line="+10"/>
        <source>获取位置失败!</source>
        <translation>获取位置失败!</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../src/ui/mainwindow.ui" line="+55"/>
        <source>波形展示</source>
        <translation>波形展示</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>基本参数</source>
        <translation>基本参数</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>全部参数</source>
        <translation>全部参数</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>自定义</source>
        <translation>自定义</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>数据收发</source>
        <translation>数据收发</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>固件升级</source>
        <translation>固件升级</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>一键设置零点</source>
        <translation>一键设置零点</translation>
    </message>
    <message>
        <location filename="../src/ui/mainwindow.cpp" line="+102"/>
        <source>写入成功!</source>
        <translation>写入成功!</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+3"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>写入失败!</source>
        <translation>写入失败!</translation>
    </message>
</context>
<context>
    <name>MenuBar</name>
    <message>
        <location filename="../src/ui/menubar.ui" line="+24"/>
        <source>打开设备</source>
        <translation>打开设备</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>关闭设备</source>
        <translation>关闭设备</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>扫描</source>
        <translation>扫描</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>开启抱闸</source>
        <translation>开启抱闸</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>关闭抱闸</source>
        <translation>关闭抱闸</translation>
    </message>
    <message>
        <location filename="../src/ui/menubar.cpp" line="+66"/>
        <source>电机ID:%1</source>
        <translation>电机ID:%1</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>正在扫描电机。。。</source>
        <translation>正在扫描电机。。。</translation>
    </message>
</context>
<context>
    <name>ModeForCSF</name>
    <message>
        <location filename="../src/ctlmode/src/mode/modes.cpp" line="+427"/>
        <source>同步力控模式</source>
        <translation>同步力控模式</translation>
    </message>
</context>
<context>
    <name>ModeForCSP</name>
    <message>
        <location line="-83"/>
        <source>同步位置模式</source>
        <translation>同步位置模式</translation>
    </message>
</context>
<context>
    <name>ModeForCST</name>
    <message>
        <location line="+56"/>
        <source>同步力矩模式</source>
        <translation>同步力矩模式</translation>
    </message>
</context>
<context>
    <name>ModeForCSV</name>
    <message>
        <location line="-32"/>
        <source>同步速度模式</source>
        <translation>同步速度模式</translation>
    </message>
</context>
<context>
    <name>ModeForIP</name>
    <message>
        <location line="-76"/>
        <source>插补位置模式</source>
        <translation>插补位置模式</translation>
    </message>
</context>
<context>
    <name>ModeForMIT</name>
    <message>
        <location line="+143"/>
        <source>力位混合模式</source>
        <translation>力位混合模式</translation>
    </message>
</context>
<context>
    <name>ModeForPP</name>
    <message>
        <location line="-352"/>
        <source>轮廓位置模式</source>
        <translation>轮廓位置模式</translation>
    </message>
</context>
<context>
    <name>ModeForPT</name>
    <message>
        <location line="+83"/>
        <source>轮廓力矩模式</source>
        <translation>轮廓力矩模式</translation>
    </message>
</context>
<context>
    <name>ModeForPV</name>
    <message>
        <location line="-37"/>
        <source>轮廓速度模式</source>
        <translation>轮廓速度模式</translation>
    </message>
</context>
<context>
    <name>ModelForMotorInfo</name>
    <message>
        <location filename="../src/ui/modelformotorinfo.cpp" line="+15"/>
        <source>节点ID</source>
        <translation>节点ID</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>厂家ID</source>
        <translation>厂家ID</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>设备名称</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>产品号</source>
        <translation>产品号</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>固件版本</source>
        <translation>固件版本</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>序列号</source>
        <translation>序列号</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>减速比</source>
        <translation>减速比</translation>
    </message>
</context>
<context>
    <name>ModelForSDODebug</name>
    <message>
        <location filename="../src/ui/debug/modelforsdodebug.cpp" line="+46"/>
        <source>读/写</source>
        <translation>读/写</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>数据类型</source>
        <translation>数据类型</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>索引</source>
        <translation>索引</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>子索引</source>
        <translation>子索引</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>写入值</source>
        <translation>写入值</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>备注</source>
        <translation>备注</translation>
    </message>
    <message>
        <location line="+132"/>
        <source>%1: 读写模式无效</source>
        <translation>%1: 读写模式无效</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1: 数据类型无效</source>
        <translation>%1: 数据类型无效</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1: 索引无效</source>
        <translation>%1: 索引无效</translation>
    </message>
</context>
<context>
    <name>Motor</name>
    <message>
        <location filename="../src/motor/motor.cpp" line="+49"/>
        <source>读取厂家id失败</source>
        <translation>读取厂家id失败</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>读取设备名称失败</source>
        <translation>读取设备名称失败</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>读取产品号失败</source>
        <translation>读取产品号失败</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>读取序列号失败</source>
        <translation>读取序列号失败</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>读取减速比失败</source>
        <translation>读取减速比失败</translation>
    </message>
</context>
<context>
    <name>MotorManager</name>
    <message>
        <location filename="../src/motor/motormanager.cpp" line="+24"/>
        <source>未选择节点!</source>
        <translation>未选择节点!</translation>
    </message>
</context>
<context>
    <name>PDOConfigDialog</name>
    <message>
        <location filename="../src/ui/plot/pdoconfigdialog.cpp" line="+147"/>
        <source>PDO配置</source>
        <translation>PDO配置</translation>
    </message>
</context>
<context>
    <name>PDOConfigItem</name>
    <message>
        <location line="-66"/>
        <source>增加</source>
        <translation>增加</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>减少</source>
        <translation>减少</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>启用</source>
        <translation>启用</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>请先取消pdo使能,再进行配置</source>
        <translation>请先取消pdo使能,再进行配置</translation>
    </message>
</context>
<context>
    <name>PDOConfigItemModel</name>
    <message>
        <location line="-69"/>
        <source>序号</source>
        <translation>序号</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>主索引</source>
        <translation>主索引</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>子索引</source>
        <translation>子索引</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>数据类型</source>
        <translation>数据类型</translation>
    </message>
</context>
<context>
    <name>ParamsModel</name>
    <message>
        <location filename="../src/ui/params/paramsmodel.cpp" line="+60"/>
        <location line="+22"/>
        <location line="+8"/>
        <location line="+130"/>
        <location line="+38"/>
        <location line="+5"/>
        <location line="+22"/>
        <location line="+103"/>
        <location line="+15"/>
        <location line="+7"/>
        <location filename="../src/ui/params/valueeditors.cpp" line="+127"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="-350"/>
        <source>eds文件加载失败!</source>
        <translation>eds文件加载失败!</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>对象获取失败!</source>
        <translation>对象获取失败!</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>不支持的类型,0x%1-0x%2</source>
        <translation>不支持的类型,0x%1-0x%2</translation>
    </message>
    <message>
        <location line="+80"/>
        <source>正在读取控制器数据，请稍后。。。</source>
        <translation>正在读取控制器数据，请稍后。。。</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>写入失败，请确认联机状态!</source>
        <translation>写入失败，请确认联机状态!</translation>
    </message>
    <message>
        <location line="+23"/>
        <location filename="../src/ui/params/valueeditors.cpp" line="-14"/>
        <source>索引:0x%1 子索引:0x%2 写入值:%3</source>
        <translation>索引:0x%1 子索引:0x%2 写入值:%3</translation>
    </message>
    <message>
        <location line="+3"/>
        <location filename="../src/ui/params/valueeditors.cpp" line="+6"/>
        <source> 超出范围(%1~%2)</source>
        <translation> 超出范围(%1~%2)</translation>
    </message>
    <message>
        <location line="+1"/>
        <location filename="../src/ui/params/valueeditors.cpp" line="+2"/>
        <source> 写入值无效</source>
        <translation> 写入值无效</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>索引:0x%1 子索引:0x%2 当前值:%3 写入值:%4;
</source>
        <translation>索引:0x%1 子索引:0x%2 当前值:%3 写入值:%4;
</translation>
    </message>
    <message>
        <location line="+30"/>
        <source>索引:0x%1 子索引:0x%2 写入失败;
</source>
        <translation>索引:0x%1 子索引:0x%2 写入失败;
</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>%1: 索引或子索引不是数字</source>
        <translation>%1: 索引或子索引不是数字</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>%1: 0x%2:0x%3 超出范围(索引不大于0xffff，子索引不大于0xff)</source>
        <translation>%1: 0x%2:0x%3 超出范围(索引不大于0xffff，子索引不大于0xff)</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>%1: 0x%2:0x%3 与%4重复</source>
        <translation>%1: 0x%2:0x%3 与%4重复</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>ParasCount为%1，文件中缺少%2条</source>
        <translation>ParasCount为%1，文件中缺少%2条</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>导出</source>
        <translation>导出</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+15"/>
        <source>文件保存失败：%1</source>
        <translation>文件保存失败：%1</translation>
    </message>
    <message>
        <location line="-10"/>
        <source>导入</source>
        <translation>导入</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>以下条目未导入：</source>
        <translation>以下条目未导入：</translation>
    </message>
</context>
<context>
    <name>ParasPage</name>
    <message>
        <location filename="../src/ui/params/paraspage.cpp" line="+74"/>
        <location line="+14"/>
        <location line="+2"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="-15"/>
        <source>请等待保存完成，保存过程中不要断电！！！</source>
        <translation>请等待保存完成，保存过程中不要断电！！！</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>保存成功!</source>
        <translation>保存成功!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>保存数据失败!请重试!</source>
        <translation>保存数据失败!请重试!</translation>
    </message>
</context>
<context>
    <name>PlotWidget</name>
    <message>
        <location filename="../src/ui/plot/plotwidget.cpp" line="+113"/>
        <source>全选</source>
        <translation>全选</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>反选</source>
        <translation>反选</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>PDO配置</source>
        <translation>PDO配置</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>游标</source>
        <translation>游标</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>开始采集</source>
        <translation>开始采集</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>停止采集</source>
        <translation>停止采集</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>暂停刷新</source>
        <translation>暂停刷新</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>恢复</source>
        <translation>恢复</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>水平缩放</source>
        <translation>水平缩放</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>垂直缩放</source>
        <translation>垂直缩放</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>NMT指令</source>
        <translation>NMT指令</translation>
    </message>
    <message>
        <location line="+36"/>
        <source>继续</source>
        <translation>继续</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>暂停</source>
        <translation>暂停</translation>
    </message>
    <message>
        <location line="+45"/>
        <source>初始化</source>
        <translation>初始化</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>丢失</source>
        <translation>丢失</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>停止</source>
        <translation>停止</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>操作</source>
        <translation>操作</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>预操作</source>
        <translation>预操作</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>无应答</source>
        <translation>无应答</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>[%1 已发送]</source>
        <translation>[%1 已发送]</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[%1 发送失败]</source>
        <translation>[%1 发送失败]</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>[NMT状态：%1]</source>
        <translation>[NMT状态：%1]</translation>
    </message>
    <message>
        <location line="+57"/>
        <location line="+97"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>PDO映射已改变，已停止采集</source>
        <translation>PDO映射已改变，已停止采集</translation>
    </message>
</context>
<context>
    <name>SDOValue</name>
    <message>
        <location filename="../src/ui/debug/sdodata.cpp" line="+74"/>
        <source>写入值无效</source>
        <translation>写入值无效</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>写入值超出范围(%1~%2)</source>
        <translation>写入值超出范围(%1~%2)</translation>
    </message>
</context>
<context>
    <name>ScanDevRangeDialog</name>
    <message>
        <location filename="../src/upgrade/scandevrangedialog.ui" line="+5"/>
        <source>Scan Nodes</source>
        <translation>Scan Nodes</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>起始地址(Hex)：</source>
        <translation>起始地址(Hex)：</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>结束地址(Hex)：</source>
        <translation>结束地址(Hex)：</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>取消</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>ShowItemForErr</name>
    <message>
        <location filename="../src/ui/showitemforerr.cpp" line="+18"/>
        <source>[过压保护]</source>
        <translation>[过压保护]</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[欠压保护]</source>
        <translation>[欠压保护]</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[过载保护]</source>
        <translation>[过载保护]</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[温度过高]</source>
        <translation>[温度过高]</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[电机堵转]</source>
        <translation>[电机堵转]</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[电机超速]</source>
        <translation>[电机超速]</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[心跳掉线]</source>
        <translation>[心跳掉线]</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[速度误差过大]</source>
        <translation>[速度误差过大]</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[位置误差过大]</source>
        <translation>[位置误差过大]</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>[错误码]:0x</source>
        <translation>[错误码]:0x</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>[未知错误]</source>
        <translation>[未知错误]</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>[错误码]:----</source>
        <translation>[错误码]:----</translation>
    </message>
</context>
<context>
    <name>StateRun</name>
    <message>
        <location filename="../src/ctlmode/src/state/ictlstate.h" line="+45"/>
        <source>运行状态</source>
        <translation>运行状态</translation>
    </message>
</context>
<context>
    <name>StateStop</name>
    <message>
        <location line="+18"/>
        <source>停止状态</source>
        <translation>停止状态</translation>
    </message>
</context>
<context>
    <name>StateUpdate</name>
    <message>
        <location line="-8"/>
        <source>更新状态</source>
        <translation>更新状态</translation>
    </message>
</context>
<context>
    <name>StatusBar</name>
    <message>
        <location filename="../src/ui/statusbar.cpp" line="+65"/>
        <source>[工作模式]
%1</source>
        <translation>[工作模式]
%1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[工作模式]
----</source>
        <translation>[工作模式]
----</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>[电机模式]
%1</source>
        <translation>[电机模式]
%1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>[电机状态]
停止未确认</source>
        <translation>[电机状态]
停止未确认</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[电机状态]
%1</source>
        <translation>[电机状态]
%1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>[电机模式]
----</source>
        <translation>[电机模式]
----</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>[电机状态]
----</source>
        <translation>[电机状态]
----</translation>
    </message>
</context>
<context>
    <name>UpgradeConnectDialog</name>
    <message>
        <location filename="../src/upgrade/upgradeconnectdialog.ui" line="+5"/>
        <source>联机设置</source>
        <translation>联机设置</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>设备类型:</source>
        <translation>设备类型:</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>索引号：</source>
        <translation>索引号：</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>仲裁域波特率:</source>
        <translation>仲裁域波特率:</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../src/upgrade/upgradeconnectdialog.cpp" line="+43"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>CAN口打开失败!</source>
        <translation>CAN口打开失败!</translation>
    </message>
</context>
<context>
    <name>UpgradeWidget</name>
    <message>
        <location filename="../src/upgrade/upgradewidget.ui" line="+13"/>
        <location filename="../src/upgrade/upgradewidget.cpp" line="+121"/>
        <location line="+7"/>
        <location line="+4"/>
        <source>打开设备</source>
        <translation>打开设备</translation>
    </message>
    <message>
        <location line="+5"/>
        <location filename="../src/upgrade/upgradewidget.cpp" line="-49"/>
        <source>扫描节点</source>
        <translation>扫描节点</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>进入APP</source>
        <translation>进入APP</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>进入BOOT</source>
        <translation>进入BOOT</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>固件文件:</source>
        <translation>固件文件:</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>us</source>
        <translation>us</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>打开文件</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <location line="+5"/>
        <location filename="../src/upgrade/upgradewidget.cpp" line="+5"/>
        <source>更新固件</source>
        <translation>更新固件</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>选择</source>
        <translation>选择</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>节点地址</source>
        <translation>节点地址</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>固件类型</source>
        <translation>固件类型</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>固件版本</source>
        <translation>固件版本</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>升级状态</source>
        <translation>升级状态</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>导出</source>
        <translation>导出</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>清除</source>
        <translation>清除</translation>
    </message>
    <message>
        <location filename="../src/upgrade/upgradewidget.cpp" line="-41"/>
        <source>固件文件为空!</source>
        <translation>固件文件为空!</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>固件文件不是二进制镜像，不能直接烧录!</source>
        <translation>固件文件不是二进制镜像，不能直接烧录!</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>节点拒绝擦除（固件文件可能超出节点的存储空间），固件未改变!</source>
        <translation>节点拒绝擦除（固件文件可能超出节点的存储空间），固件未改变!</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>固件未改变!</source>
        <translation>固件未改变!</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>节点未应答擦除，固件可能已被擦除，节点可能停留在BOOT模式，请重新更新固件!</source>
        <translation>节点未应答擦除，固件可能已被擦除，节点可能停留在BOOT模式，请重新更新固件!</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>正在扫描节点...</source>
        <translation>正在扫描节点...</translation>
    </message>
    <message>
        <location line="+0"/>
        <location line="+5"/>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>正在更新固件...</source>
        <translation>正在更新固件...</translation>
    </message>
    <message>
        <location line="+41"/>
        <source>关闭设备</source>
        <translation>关闭设备</translation>
    </message>
    <message>
        <location line="+42"/>
        <source>等待更新</source>
        <translation>等待更新</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Open files</source>
        <translation>Open files</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Binary Files (*.bin);;Hex Files (*.hex);;All Files (*.*)</source>
        <translation>Binary Files (*.bin);;Hex Files (*.hex);;All Files (*.*)</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>文件路径为空!</source>
        <translation>文件路径为空!</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+27"/>
        <source>请选择节点!</source>
        <translation>请选择节点!</translation>
    </message>
    <message>
        <location line="-25"/>
        <location line="+27"/>
        <source>请重新扫描节点!</source>
        <translation>请重新扫描节点!</translation>
    </message>
    <message>
        <location line="-14"/>
        <source>正在更新...</source>
        <translation>正在更新...</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>进入%1模式失败!</source>
        <translation>进入%1模式失败!</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>固件更新成功!</source>
        <translation>固件更新成功!</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+10"/>
        <location line="+8"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="-18"/>
        <source>固件升级成功!</source>
        <translation>固件升级成功!</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>已取消!</source>
        <translation>已取消!</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>固件更新失败!</source>
        <translation>固件更新失败!</translation>
    </message>
    <message>
        <location line="-219"/>
        <source>固件已被擦除，节点停留在BOOT模式，请重新更新固件!</source>
        <translation>固件已被擦除，节点停留在BOOT模式，请重新更新固件!</translation>
    </message>
    <message>
        <location line="-25"/>
        <source>固件文件不存在!</source>
        <translation>固件文件不存在!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>固件文件路径不是文件!</source>
        <translation>固件文件路径不是文件!</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>固件文件无法读取!</source>
        <translation>固件文件无法读取!</translation>
    </message>
    <message>
        <location line="+278"/>
        <source>[发送] </source>
        <translation>[发送] </translation>
    </message>
    <message>
        <location line="+0"/>
        <source>[接收] </source>
        <translation>[接收] </translation>
    </message>
    <message>
        <location line="+2"/>
        <source>数据(Hex)：</source>
        <translation>数据(Hex)：</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>保存表格</source>
        <translation>保存表格</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>csv File(*.csv)</source>
        <translation>csv File(*.csv)</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>File Error</source>
        <translation>File Error</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Unable to open file for writing.</source>
        <translation>Unable to open file for writing.</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Success</source>
        <translation>Success</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>File exported successfully.</source>
        <translation>File exported successfully.</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>警告</source>
        <translation>警告</translation>
    </message>
</context>
<context>
    <name>WorkingModeForCustom</name>
    <message>
        <location filename="../src/workingmode/workingmodes.cpp" line="+73"/>
        <source>自定义主站模式</source>
        <translation>自定义主站模式</translation>
    </message>
</context>
<context>
    <name>WorkingModeForListen</name>
    <message>
        <location line="+31"/>
        <source>监听模式</source>
        <translation>监听模式</translation>
    </message>
</context>
<context>
    <name>WorkingModeForMit</name>
    <message>
        <location line="+24"/>
        <source>主站模式(Mit)</source>
        <translation>主站模式(Mit)</translation>
    </message>
</context>
<context>
    <name>WorkingModeManager</name>
    <message>
        <location filename="../src/workingmode/workingmodemanager.cpp" line="+87"/>
        <source>电机温度</source>
        <translation>电机温度</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>编码器一</source>
        <translation>编码器一</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>编码器二</source>
        <translation>编码器二</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>MIT实际位置</source>
        <translation>MIT实际位置</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>MIT实际速度</source>
        <translation>MIT实际速度</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>MIT实际力矩</source>
        <translation>MIT实际力矩</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>MIT目标位置</source>
        <translation>MIT目标位置</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>MIT目标速度</source>
        <translation>MIT目标速度</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>MIT目标力矩</source>
        <translation>MIT目标力矩</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>错误码</source>
        <translation>错误码</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>状态字</source>
        <translation>状态字</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>期望位置</source>
        <translation>期望位置</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>实际位置</source>
        <translation>实际位置</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>实际速度</source>
        <translation>实际速度</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>目标扭矩</source>
        <translation>目标扭矩</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>实际扭矩</source>
        <translation>实际扭矩</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>电压</source>
        <translation>电压</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>目标位置</source>
        <translation>目标位置</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>目标速度</source>
        <translation>目标速度</translation>
    </message>
</context>
<context>
    <name>WorkingModeforMaster</name>
    <message>
        <location filename="../src/workingmode/workingmodes.cpp" line="-97"/>
        <source>主站模式</source>
        <translation>主站模式</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../src/main.cpp" line="+52"/>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>初始化失败!请重新启动应用程序!</source>
        <translation>初始化失败!请重新启动应用程序!</translation>
    </message>
</context>
</TS>
