// mkartwork <folder>: draws lg.ico (window icon) and splash.png into <folder>.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

// A stylised servo motor shaft: a ring with a key notch.
void drawMark(QPainter &p, const QRectF &box) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(59, 65, 89));
    p.drawRoundedRect(box, s * 0.18, s * 0.18);
    p.setBrush(QColor(238, 125, 79));
    p.drawEllipse(box.center(), s * 0.32, s * 0.32);
    p.setBrush(QColor(59, 65, 89));
    p.drawEllipse(box.center(), s * 0.16, s * 0.16);
    p.setBrush(QColor(238, 125, 79));
    p.drawRect(QRectF(box.center().x() - s * 0.04, box.top() + s * 0.12, s * 0.08, s * 0.24));
}

}  // namespace

int main(int argc, char **argv) {
    // Painting into a QImage needs no window system; a QGuiApplication would
    // load a platform plugin whose screens are never freed (LeakSanitizer
    // fails the build step on them). The core application is enough to find
    // the image format plugins.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkartwork <folder>\n");
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    dir.mkpath(QStringLiteral("."));

    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        drawMark(p, QRectF(2, 2, 60, 60));
    }
    QImageWriter ico(dir.filePath(QStringLiteral("lg.ico")), "ico");
    if (!ico.write(icon)) {
        std::fprintf(stderr, "mkartwork: lg.ico: %s\n", qPrintable(ico.errorString()));
        return 1;
    }

    QImage splash(480, 300, QImage::Format_RGB32);
    {
        QPainter p(&splash);
        QLinearGradient g(0, 0, 0, splash.height());
        g.setColorAt(0, QColor(35, 38, 41));
        g.setColorAt(1, QColor(59, 65, 89));
        p.fillRect(splash.rect(), g);
        drawMark(p, QRectF(40, 60, 110, 110));
        p.setPen(QColor(238, 125, 79));
        p.setBrush(Qt::NoBrush);
        QPainterPath wave;
        for (int x = 180; x <= 440; ++x) {
            const double y = 115 - 40 * std::exp(-(x - 180) / 120.0) * std::cos((x - 180) / 14.0);
            x == 180 ? wave.moveTo(x, y) : wave.lineTo(x, y);
        }
        p.drawPath(wave);
        p.setPen(QColor(200, 204, 214));
        p.drawLine(180, 115, 440, 115);
    }
    if (!splash.save(dir.filePath(QStringLiteral("splash.png")), "PNG")) {
        std::fprintf(stderr, "mkartwork: cannot write splash.png\n");
        return 1;
    }
    return 0;
}
