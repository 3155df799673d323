"""Readers and writers of the file formats that tevrind reads and writes, a module each.

``_csv``: CSV files of readings, read and written in chunks.
"""
