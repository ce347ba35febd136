#pragma once
// A PDO to configure and the objects it maps.

#include <QList>
#include <QMetaType>

// One object mapped into a PDO.
struct PDOMappedObject {
    int index = 0;
    int subIndex = 0;
    int type = 0;  // canopen_DataType, one of the scalar codes 2..8

    PDOMappedObject() = default;
    PDOMappedObject(int i, int s, int t) : index(i), subIndex(s), type(t) {}
    friend bool operator==(const PDOMappedObject &a, const PDOMappedObject &b) {
        return a.index == b.index && a.subIndex == b.subIndex && a.type == b.type;
    }
};

// One PDO: its number (0..3 on the bus; the working modes' records also hold
// display-only numbers) and its objects in mapping order, at most 8 bytes.
struct PDOContent {
    int pdoNumber = 0;
    QList<PDOMappedObject> objects;

    PDOContent() = default;
    PDOContent(int number, const QList<PDOMappedObject> &mapped) : pdoNumber(number), objects(mapped) {}
    friend bool operator==(const PDOContent &a, const PDOContent &b) {
        return a.pdoNumber == b.pdoNumber && a.objects == b.objects;
    }
};

Q_DECLARE_METATYPE(PDOMappedObject)
Q_DECLARE_METATYPE(PDOContent)
