SET TIME ZONE'+05:00';
set time /* x */ zone local;
SET TIME -- x
ZONE "+01:00";
SET TIME ZONES;
SET TIME ON;
