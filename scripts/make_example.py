#!/usr/bin/env python3
"""Write the sample databases in examples/ with the project's test writer.

    python scripts/make_example.py            # examples/shop.sdf, examples/shop-encrypted.sdf

shop.sdf is the kind of file a handheld point-of-sale app leaves behind: customers,
products with photos, orders with captured signatures, order lines. Every column
type the reader knows occurs in it. shop-encrypted.sdf holds the same data,
AES-256 encrypted with the password "example" (writing it needs the
`cryptography` package). The output is the same bytes on every run.
"""

from __future__ import annotations

import argparse
import datetime
import decimal
import random
import struct
import sys
import uuid
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests"))

from support.sdf_writer import (  # noqa: E402
    Column, SdfWriter, catalog_constraint_record, catalog_index_record)

PASSWORD = "example"
CITIES = [("Lyon", "FR"), ("Hamburg", "DE"), ("Porto", "PT"), ("Kraków", "PL"), ("Göteborg", "SE"),
          ("Sevilla", "ES"), ("Osaka", "JP"), ("Leeds", "GB")]
PEOPLE = ["Zoë Martin", "Jürgen Groß", "João Sousa", "Małgorzata Nowak", "Åsa Lindqvist", "José Ortega",
          "山田 花子", "Oliver Smith", "Chloé Bernard", "Lukas Becker", "Inês Costa", "Piotr Zieliński",
          "Erik Nyström", "Lucía Fernández", "佐藤 健", "Amelia Jones"]
PRODUCTS = [  # SKU, name, category, unit price, weight in kg
    ("TEA-001", "Sencha green tea, 100 g", 1, "6.90", 0.1), ("TEA-002", "Earl Grey, 250 g", 1, "8.50", 0.25),
    ("COF-010", "Espresso beans, 1 kg", 2, "24.00", 1.0), ("COF-011", "Filter coffee, 500 g", 2, "11.40", 0.5),
    ("MUG-100", "Stoneware mug \"Morning\"", 3, "12.00", 0.35), ("MUG-101", "Travel mug, 0.4 l", 3, "18.90", 0.28),
    ("KET-200", "Gooseneck kettle", 4, "49.00", 0.9), ("GRN-300", "Hand grinder, ceramic burr", 4, "39.50", 0.6),
    ("FIL-400", "Paper filters ×100", 5, "3.20", 0.12), ("CHO-500", "Dark chocolate 72 %, 80 g", 6, "2.95", 0.08),
    ("GFT-900", "Gift card", 7, "25.00", 0.0),
]
START = datetime.datetime(2011, 3, 1, 9, 0)


def png(width: int, height: int, pixel) -> bytes:
    """A small RGB PNG, so that the image columns hold real pictures."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def build() -> SdfWriter:
    rng = random.Random(2011)
    w = SdfWriter()

    customers = w.add_table("Customers", [
        Column("CustomerID", "int", identity=True), Column("Name", "nvarchar", size=100, nullable=False),
        Column("Email", "nvarchar", size=100), Column("City", "nvarchar", size=50),
        Column("Country", "nvarchar", size=2), Column("Joined", "datetime", nullable=False, default="(getdate())"),
        Column("IsMember", "bit", nullable=False, default="(0)"), Column("Notes", "ntext"),
    ])
    for i, name in enumerate(PEOPLE, start=1):
        city, country = CITIES[i % len(CITIES)]
        email = None if i % 7 == 0 else name.split()[0].lower() + f"{i}@example.com"
        note = None
        if i % 5 == 0:
            note = f"Prefers pickup in {city}.\nCall before delivery, the bell is broken."
        elif i == 3:
            note = "Regular since the opening. " * 40  # a long note, stored in its own pages
        customers.add_row([i, name, email, city, country, START + datetime.timedelta(days=17 * i, minutes=37 * i),
                           i % 3 != 0, note])

    products = w.add_table("Products", [
        Column("ProductID", "int", identity=True), Column("SKU", "nvarchar", size=20, nullable=False),
        Column("Name", "nvarchar", size=100, nullable=False),
        Column("Category", "tinyint"), Column("UnitPrice", "money"), Column("VatRate", "numeric", precision=4, scale=2),
        Column("WeightKg", "float"), Column("InStock", "smallint"), Column("Discontinued", "bit"),
        Column("Photo", "image"), Column("RowGuid", "uniqueidentifier"),
    ])
    for i, (sku, name, category, price, weight) in enumerate(PRODUCTS, start=1):
        shade = (37 * i) % 200
        photo = None if sku.startswith("GFT") else png(
            24, 24, lambda x, y, s=shade: (s + x * 2, 90 + y * 3, 180 - x - y))
        products.add_row([i, sku, name, category, decimal.Decimal(price),
                          decimal.Decimal("7.00") if category in (1, 2, 6) else decimal.Decimal("19.00"),
                          weight, rng.randrange(0, 120), sku == "FIL-400", photo,
                          uuid.UUID(int=rng.getrandbits(128), version=4)])

    orders = w.add_table("Orders", [
        Column("OrderID", "int", identity=True), Column("ReceiptNo", "bigint"), Column("CustomerID", "int", nullable=False),
        Column("OrderDate", "datetime"), Column("Total", "numeric", precision=12, scale=2), Column("Paid", "bit"),
        Column("Signature", "image"), Column("Reference", "uniqueidentifier"),
    ])
    lines = w.add_table("Order Lines", [
        Column("OrderID", "int", nullable=False), Column("LineNo", "smallint", nullable=False),
        Column("ProductID", "int", nullable=False),
        Column("Quantity", "int"), Column("UnitPrice", "money"), Column("Discount", "numeric", precision=4, scale=2),
    ])
    day = START.replace(hour=0, minute=0)
    for order_id in range(1, 61):
        day += datetime.timedelta(days=rng.randrange(0, 3))  # opening hours: 9:00 to 19:00
        when = day + datetime.timedelta(hours=rng.randrange(9, 19), minutes=rng.randrange(60), seconds=rng.randrange(60))
        total = decimal.Decimal("0.00")
        for line_no in range(1, rng.randrange(2, 5)):
            product = rng.randrange(len(PRODUCTS))
            quantity = rng.randrange(1, 4)
            price = decimal.Decimal(PRODUCTS[product][3])
            discount = decimal.Decimal("0.10") if quantity == 3 else decimal.Decimal("0.00")
            total += (price * quantity * (1 - discount)).quantize(decimal.Decimal("0.01"))
            lines.add_row([order_id, line_no, product + 1, quantity, price, discount])
        signed = order_id % 4 == 0
        signature = png(48, 16, lambda x, y, o=order_id: (0, 0, 0) if abs(y - 8 - ((x * o) % 7) + 3) < 1 else
                        (255, 255, 255)) if signed else None
        orders.add_row([order_id, 20110000000 + order_id * 13, (order_id * 7) % len(PEOPLE) + 1, when, total,
                        order_id % 9 != 0, signature, uuid.UUID(int=rng.getrandbits(128), version=4)])
    add_keys(w)
    return w


def add_keys(w: SdfWriter) -> None:
    """Primary keys, a unique SKU, the foreign keys between the tables and an index on the order date.
    Keys name their columns by 0-based ordinal."""
    for table, key in (("Customers", [0]), ("Products", [0]), ("Orders", [0]), ("Order Lines", [0, 1])):
        name = "PK_" + table.replace(" ", "")
        w.add_catalog_record(catalog_index_record(table, name, key, unique=True, null_option=1, positional=True))
        w.add_catalog_record(catalog_constraint_record(table, name, 0, key=key, index=name))
    w.add_catalog_record(catalog_index_record("Products", "UQ_Products_SKU", [1], unique=True, positional=True))
    w.add_catalog_record(catalog_constraint_record("Products", "UQ_Products_SKU", 1, key=[1], index="UQ_Products_SKU"))
    for table, name, key, target, on_delete in (
            ("Orders", "FK_Orders_Customers", [2], "Customers", 0),
            ("Order Lines", "FK_OrderLines_Orders", [0], "Orders", 1),
            ("Order Lines", "FK_OrderLines_Products", [2], "Products", 0)):
        w.add_catalog_record(catalog_constraint_record(
            table, name, 2, key=key, target_table=target, target_index="PK_" + target, on_delete=on_delete,
            on_update=0))
    w.add_catalog_record(catalog_index_record("Orders", "IX_Orders_OrderDate", [3]))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output-dir", type=Path, default=REPO / "examples")
    args = parser.parse_args()
    args.output_dir.mkdir(parents=True, exist_ok=True)
    writer = build()
    writer.write(args.output_dir / "shop.sdf")
    writer.write(args.output_dir / "shop-encrypted.sdf", password=PASSWORD, mode=4)
    for name in ("shop.sdf", "shop-encrypted.sdf"):
        print(f"{args.output_dir / name}: {(args.output_dir / name).stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
